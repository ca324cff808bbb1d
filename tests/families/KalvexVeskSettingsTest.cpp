/*
 * Follows the monitor's settings from SetParameter to the line and back. SetParameter limits a
 * code and stores it in ProgramFunctions without sending anything; ProgramSettings then sends them
 * together as one dump. Functions holds the codes the monitor is taken to have: it is filled from
 * a received dump or after successful programming, and stays as it was when sending fails.
 * BeginSettings copies Functions into ProgramFunctions, which discards earlier changes that were
 * not programmed.
 */
#include "KalvexVeskFixture.h"

using namespace KalvexVesk;

TEST_F(KalvexVeskTest, SettingsAreLimitedToTheirLargestCode)
{
    struct Case {
        const char* Name;
        int32_t Value;
        int32_t Stored;
    };
    // A value out of range is limited, not refused, so SetParameter is true for 5000 and stores
    // 1980. FUNC_HIGH_VOLTAGE_ALARM_ON is given exactly its largest code, 251, which must pass
    // unchanged.
    const Case cases[] = {
        {"FUNC_BATTERY_CAPACITY", 5000, 1980},
        {"FUNC_BATTERY_CAPACITY", -5, 0},
        {"FUNC_AUTO_SYNC_VOLTAGE", 251, 250},
        {"FUNC_AUTO_SYNC_CURRENT", 20, 19},
        {"FUNC_AUTO_SYNC_TIME", 4, 3},
        {"FUNC_LOW_BATTERY_ALARM_ON", 100, 99},
        {"FUNC_LOW_BATTERY_ALARM_OFF", 101, 100},
        {"FUNC_LOW_VOLTAGE_ALARM_ON", 300, 251},
        {"FUNC_HIGH_VOLTAGE_ALARM_ON", 251, 251},
        {"FUNC_CHARGE_EFFICIENCY_FACTOR", 52, 51},
        {"FUNC_PEUKERT_EXPONENT", 51, 50},
        {"FUNC_BATTERY_TEMPERATURE", 52, 51},
        {"FUNC_TEMPERATURE_COEFFICIENT", 20, 19},
        {"FUNC_TIME_REMAINING_AVERAGE", 5, 4},
        {"FUNC_CURRENT_THRESHOLD", 21, 20},
        {"FUNC_TEMPERATURE_UNITS", 2, 1},
        {"FUNC_VOLTAGE_PRESCALER", 3, 2},
        {"FUNC_BACKLIGHT_MODE", 9, 8},
        {"FUNC_ALARM_CONTACT_POLARITY", 2, 1},
        {"FUNC_DISPLAY_PARAMETER", 1000, 255},
        {"FUNC_SETUP_LOCK", 7, 1},
    };
    // With -1 the monitor is left unidentified, as settings can be made before its version is
    // known.
    for (int32_t version : {-1, 100, 110}) { // no limit depends on the version
        Renew();
        if (version >= 0)
            Identify(version);
        for (const Case& c : cases) {
            EXPECT_TRUE(Monitor->SetParameter(c.Name, c.Value)) << c.Name;
            const TSetting* setting = FindName(Settings, c.Name);
            ASSERT_NE(setting, nullptr) << c.Name;
            EXPECT_EQ(State().ProgramFunctions[setting->Index], c.Stored) << c.Name << " version " << version;
        }
    }
    EXPECT_TRUE(Sent.empty());
}

TEST_F(KalvexVeskTest, PasswordIsLimitedAndOtherNamesChangeNothing)
{
    // The password is held to 16 bits by limiting, not by cutting off bits: 70000 would otherwise
    // become 4464, and -1 would become 65535.
    EXPECT_TRUE(Monitor->SetParameter("STAT_INSTALLER_LOCK_PASSWORD", 70000));
    EXPECT_EQ(State().InstallerLockPassword, 65535);
    EXPECT_TRUE(Monitor->SetParameter("STAT_INSTALLER_LOCK_PASSWORD", -1));
    EXPECT_EQ(State().InstallerLockPassword, 0);

    // The password is 0 at this point, so a refused name that still stored its 5 would show either
    // there or in the settings.
    const TSettingCodes before = State().ProgramFunctions;
    // Names of the newer monitor, other letter case, a letter added, a value that is no setting.
    for (const char* name : {"FUNC_SHUNT_AMP_RATING", "FUNC_DISCHARGE_FLOOR", "FUNC_LOW_BATTERY_ALARM_ON_SOC",
             "func_battery_capacity", "FUNC_BATTERY_CAPACITYX", "PAR_BATTERY_VOLTAGE", ""})
        EXPECT_FALSE(Monitor->SetParameter(name, 5)) << name;
    EXPECT_EQ(State().ProgramFunctions, before);
    EXPECT_EQ(State().InstallerLockPassword, 0);
    EXPECT_TRUE(Sent.empty());
}

TEST_F(KalvexVeskTest, BeginSettingsStartsFromTheMonitorsCodes)
{
    // Codes 1 to 20 give each setting a different value, so one copied to the wrong place is
    // noticed. They also show that received codes are not limited: the setup lock gets 20, though
    // SetParameter allows it at most 1.
    TSettingCodes held{};
    for (int i = 0; i < SettingCount; ++i)
        held[static_cast<size_t>(i)] = i + 1;
    ASSERT_TRUE(Feed(FunctionDump(held)));
    // Makes ProgramFunctions differ from the dump, so that BeginSettings has something to
    // overwrite.
    ASSERT_TRUE(Monitor->SetParameter("FUNC_SETUP_LOCK", 0));
    EXPECT_TRUE(Monitor->BeginSettings());
    EXPECT_EQ(State().ProgramFunctions, held);
}

// One unacknowledged dump: its 24 bytes in the setting table's order, the
// capacity as its amp-hours, every code high 7 bits first.
TEST_F(KalvexVeskTest, ProgrammingSendsOneDumpAndKeepsWhatWasSent)
{
    const std::pair<const char*, int32_t> settings[] = {
        {"FUNC_BATTERY_CAPACITY", 180},          // 200 = 1 x 128 + 72
        {"FUNC_AUTO_SYNC_VOLTAGE", 130},         // 1 x 128 + 2
        {"FUNC_AUTO_SYNC_CURRENT", 9},
        {"FUNC_AUTO_SYNC_TIME", 3},
        {"FUNC_LOW_BATTERY_ALARM_ON", 50},
        {"FUNC_LOW_BATTERY_ALARM_OFF", 100},
        {"FUNC_LOW_VOLTAGE_ALARM_ON", 251},      // 1 x 128 + 123
        {"FUNC_HIGH_VOLTAGE_ALARM_ON", 5},
        {"FUNC_CHARGE_EFFICIENCY_FACTOR", 51},
        {"FUNC_PEUKERT_EXPONENT", 25},
        {"FUNC_BATTERY_TEMPERATURE", 20},
        {"FUNC_TEMPERATURE_COEFFICIENT", 19},
        {"FUNC_TIME_REMAINING_AVERAGE", 4},
        {"FUNC_CURRENT_THRESHOLD", 20},
        {"FUNC_TEMPERATURE_UNITS", 1},
        {"FUNC_VOLTAGE_PRESCALER", 2},
        {"FUNC_BACKLIGHT_MODE", 8},
        {"FUNC_ALARM_CONTACT_POLARITY", 1},
        {"FUNC_DISPLAY_PARAMETER", 200},         // only 7 bits travel: 72
        {"FUNC_SETUP_LOCK", 1},
    };
    Identify(110); // has every setting
    for (const auto& s : settings)
        ASSERT_TRUE(Monitor->SetParameter(s.first, s.second)) << s.first;
    // The monitor says nothing, and nothing waits for it.
    EXPECT_TRUE(Monitor->ProgramSettings());

    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].Code, 113);
    // The dump goes out under device type 127 and not under the monitor's own type code.
    EXPECT_EQ(Sent[0].DeviceType, 127);
    EXPECT_EQ(SentData(0), (std::vector<uint8_t>{1, 72, 1, 2, 9, 3, 50, 100, 1, 123, 0, 5, 51, 25, 20, 19, 4, 20, 1, 2,
                               8, 1, 72, 1}));
    // What was programmed is what is read, the display code as set.
    for (const auto& s : settings)
        EXPECT_EQ(Parameter(s.first).Value, s.second) << s.first;
}

// Programmed bytes read back as a dump give the programmed codes.
TEST_F(KalvexVeskTest, ProgrammedDumpReadsBackAsTheSameCodes)
{
    // Gives code 0, a seventh of the largest code and the largest itself. For the capacity these
    // are 0, 282 and 1980, the last sent as 2000 Ah = 15 x 128 + 80.
    for (int32_t fill : {0, 1, 7}) {
        TSettingCodes codes{};
        for (const TSetting& s : Settings)
            codes[s.Index] = (s.Largest * fill / 7) & (s.Bytes == 1 ? 0x7F : 0x3FFF);
        // A one-byte code carries 7 bits, so the display's largest code, 255, is cut to 127 here;
        // unmasked it could not read back as the same code.
        Renew();
        for (const TSetting& s : Settings)
            ASSERT_TRUE(Monitor->SetParameter(s.Name, codes[s.Index]));
        Sent.clear();
        ASSERT_TRUE(Monitor->ProgramSettings());
        ASSERT_EQ(Sent.size(), 1u);
        // The data bytes stay as sent. Only the header changes, since a reply is read under the
        // function dump's code and the monitor's own type code.
        TZelLinkMessage echo = Sent[0];
        echo.Code = Reply::FunctionDump;
        echo.DeviceType = TypeCode;
        // The monitor that did the programming already holds these codes in Functions; a new one
        // can only get them by reading the dump.
        Renew();
        ASSERT_TRUE(Feed(echo));
        EXPECT_EQ(State().Functions, codes) << fill;
    }
}

TEST_F(KalvexVeskTest, ProgrammingWithoutASendEventFailsAndKeepsTheCodes)
{
    TSettingCodes held{};
    held[0] = 80;
    ASSERT_TRUE(Feed(FunctionDump(held)));
    ASSERT_TRUE(Monitor->SetParameter("FUNC_BATTERY_CAPACITY", 180));
    Monitor->OnSend = nullptr;
    EXPECT_FALSE(Monitor->ProgramSettings());
    EXPECT_EQ(State().Functions, held);
    // The text gives amp-hours: the held code 80 reads as 100, whereas the unsent 180 would read
    // as 200.
    EXPECT_EQ(Parameter("FUNC_BATTERY_CAPACITY").ValueText, "100");
}

// A link that cannot write is reported to the caller, and the monitor is
// not taken to hold what could not be sent.
TEST_F(KalvexVeskTest, LinkWriteErrorsReachTheCallerAndKeepTheCodes)
{
    ASSERT_TRUE(Monitor->SetParameter("FUNC_BATTERY_CAPACITY", 180));
    // The exception passes through ProgramSettings and does not become a false result; the cause
    // is also kept in LastExchange.
    Monitor->OnSend = [](TFamilyInterface*, const TZelLinkMessage&) { throw EWriteCommError("Error writing to port!"); };
    EXPECT_THROW(Monitor->ProgramSettings(), EWriteCommError);
    EXPECT_EQ(Monitor->LastExchange().Failure, TExchangeFailure::PortGone);
    // No dump was received, so 0 is the starting value. A 180 here would mean the codes were taken
    // over before the send had succeeded.
    EXPECT_EQ(State().Functions[0], 0);
    EXPECT_THROW(Monitor->SendCommand("CMD_ALARM_ON"), EWriteCommError);
}
