/*
 * Checks how ProgramSettings writes changed settings back to the charger, one acknowledged block
 * at a time. SetUp feeds a full dump and begins settings from it; a test then typically changes
 * values with SetParameter, sets Answer to play the charger's side and runs Program. Steps is the
 * common yardstick: its index is the position in Sent, and one more than it is the group number in
 * the outcome. A block reaches ReceivedSetup once it is acknowledged, while ProgramSetup keeps
 * what was set.
 */
#include "BrannocFixture.h"

#include <functional>
#include <iterator>

using namespace Brannoc;

namespace {

// What ProgramSettings sends, in order: data bytes 0 and 1 of each block
// (byte 1 of the settings blocks is their first field), and the text of
// the error when that block is not acknowledged.
struct StepCase {
    uint8_t Number;
    int Part; // -1: a settings block
    const char* Error;
};

// Index 0 to 5 are settings blocks, 6 and 7 the header and general block of program 4, and 8 to 17
// its stages. The tests use these indices as plain numbers, so a step put in the middle shifts
// them too.
const StepCase Steps[] = {
    {56, -1, "Error programming settings (buzzer and AC fail memory)!"},
    {64, -1, "Error programming settings (low battery voltage alarm)!"},
    {65, -1, "Error programming settings (high battery voltage alarm)!"},
    {70, -1, "Error programming settings (low battery temperature alarm)!"},
    {71, -1, "Error programming settings (high battery temperature alarm)!"},
    {115, -1, "Error programming settings (charge program select)!"},
    {119, 0, "Error programming settings (charge program 4 header)!"},
    {119, 1, "Error programming settings (charge program 4 general)!"},
    {119, 3, "Error programming settings (charge program 4 stage soft start)!"},
    {119, 4, "Error programming settings (charge program 4 stage bulk)!"},
    {119, 5, "Error programming settings (charge program 4 stage extended bulk)!"},
    {119, 6, "Error programming settings (charge program 4 stage absorption)!"},
    {119, 8, "Error programming settings (charge program 4 stage analyze)!"},
    {119, 10, "Error programming settings (charge program 4 stage float)!"},
    {119, 11, "Error programming settings (charge program 4 stage pulse)!"},
    {119, 13, "Error programming settings (charge program 4 stage equalize)!"},
    {119, 15, "Error programming settings (charge program 4 stage stop)!"},
    {119, 17, "Error programming settings (charge program 4 stage error)!"},
};

} // namespace

class BrannocProgrammingTest : public BrannocTest {
protected:
    // A charger that has sent its whole dump, and settings begun from it.
    void SetUp() override
    {
        // The dump must come first, since the settings start from what was received. The framework
        // calls SetUp once per test; a test that calls Renew must call it again.
        for (const TZelLinkMessage& m : Dump(SampleSetup()))
            ASSERT_TRUE(Feed(m));
        ASSERT_TRUE(Charger->BeginSettings());
    }

    // Runs ProgramSettings; the text of what it raised, or "" when it was
    // true.
    std::string Program()
    {
        // A result of false fails the test but still gives an empty text. An exception of another
        // type is not caught here and leaves the method.
        try {
            EXPECT_TRUE(Charger->ProgramSettings());
            return "";
        } catch (const EGeneralCommError& e) {
            return e.what();
        }
    }

    // The blocks that ProgramSetup makes, as the charger must get them.
    std::vector<uint8_t> Expected(size_t Step) const
    {
        // Uses the block writers that also make the dump, with ProgramSetup as it is at the time
        // of the call. A match proves the choice of block and its values; the layout itself is
        // checked where tests compare single bytes.
        TMessageData data{};
        const StepCase& s = Steps[Step];
        const size_t length = s.Part < 0
            ? WriteSettingsBlock(s.Number, State().ProgramSetup, data)
            : WriteProgramBlock(4, static_cast<uint8_t>(s.Part), State().ProgramSetup.ChargePrograms[3], data);
        return {data.begin(), data.begin() + static_cast<long>(length)};
    }
};

// Every block in order, each acknowledged: the blocks carry ProgramSetup,
// and ReceivedSetup then holds it.
TEST_F(BrannocProgrammingTest, EveryBlockIsSentInOrderAndReceivedSetupTakesIt)
{
    ASSERT_TRUE(Charger->SetParameter("CCP4_BULK_VOLTAGE", 120));
    ASSERT_TRUE(Charger->SetParameter("FUNC_LOW_BATTERY_VOLTAGE_ALARM_ON", 1111));
    ASSERT_TRUE(Charger->SetParameter("CCP4_GENERAL_FIRST_STAGE", 2));
    ASSERT_TRUE(Charger->SetParameter("FUNC_BUZZER_ENABLE", 0));
    // Runs for each message sent and queues the acknowledgment for the wait that follows, so it
    // must be set before Program.
    Answer = [this](const TZelLinkMessage&) { DeliverLater(Ack()); };
    EXPECT_EQ(Program(), "");
    ASSERT_EQ(Sent.size(), std::size(Steps));
    for (size_t i = 0; i < std::size(Steps); ++i) {
        const std::string what = "block " + std::to_string(Steps[i].Number) + "/" + std::to_string(Steps[i].Part);
        ExpectRequest(i, 113, Expected(i), what);
        // Block 115 has 2 data bytes, the other settings blocks 11, the program header 19, and the
        // general and stage blocks 14.
        EXPECT_EQ(Sent[i].DataLength, Steps[i].Part < 0 ? (Steps[i].Number == 115 ? 2 : 11)
                                                         : (Steps[i].Part == 0 ? 19 : 14))
            << what;
    }
    TSetup expected = State().ProgramSetup;
    expected.SetupLock = 0; // kept for programming only
    ExpectSameValues(State().ReceivedSetup, expected);
    // Plain numbers, because the comparison above would also pass if SetParameter had changed
    // nothing. The dump had BuzzerEnable at 1.
    EXPECT_EQ(State().ReceivedSetup.ChargePrograms[3].Stages[1].Voltage, 120);
    EXPECT_EQ(State().ReceivedSetup.BuzzerEnable, 0);
}

// Data byte 2 of the header: the type above the version, both of them.
TEST_F(BrannocProgrammingTest, TheHeaderCarriesTheProgramTypeAndVersion)
{
    ASSERT_TRUE(Charger->SetParameter("CCP4_HEADER_PROGRAM_TYPE", 5));
    ASSERT_TRUE(Charger->SetParameter("CCP4_HEADER_PROGRAM_VERSION", 9));
    Answer = [this](const TZelLinkMessage&) { DeliverLater(Ack()); };
    EXPECT_EQ(Program(), "");
    ASSERT_GT(Sent.size(), 6u);
    EXPECT_EQ(SentData(6)[1], 0);
    // The type takes the upper four bits: 5 * 16 + 9 = 89. The dump had type 4 and version 13, so
    // neither half can be left over from it.
    EXPECT_EQ(SentData(6)[2], (5 << 4) | 9);
    const TChargeProgram& received = State().ReceivedSetup.ChargePrograms[3];
    EXPECT_EQ(received.ProgramType, 5);
    EXPECT_EQ(received.ProgramVersion, 9);
    EXPECT_EQ(received.Name, "Program 4");
}

// The final stage is always written enabled, and the program selection in
// 7 bits; ReceivedSetup holds what was sent.
TEST_F(BrannocProgrammingTest, TheFinalStageGoesEnabledAndTheSelectionInSevenBits)
{
    ASSERT_TRUE(Charger->SetParameter("CCP4_ERROR_ENABLED", 0));
    ASSERT_TRUE(Charger->SetParameter("CCP4_STOP_ENABLED", 0));
    // 130 is 128 + 2, so 7 bits leave 2, both in the message and in ReceivedSetup.
    ASSERT_TRUE(Charger->SetParameter("FUNC_CHARGE_PROGRAM_SELECT", 130));
    Answer = [this](const TZelLinkMessage&) { DeliverLater(Ack()); };
    EXPECT_EQ(Program(), "");
    ASSERT_EQ(Sent.size(), std::size(Steps));
    EXPECT_EQ(SentData(5), (std::vector<uint8_t>{115, 2}));
    EXPECT_EQ(SentData(17)[2] & 0x40, 0x40); // the error stage's first bit
    EXPECT_EQ(SentData(16)[2] & 0x40, 0);    // the stop stage as set
    // ReceivedSetup follows the block as sent, so after a successful run it can differ from
    // ProgramSetup, which still holds 0 for this stage.
    EXPECT_EQ(State().ReceivedSetup.ChargePrograms[3].Stages[9].Enabled, 1);
    EXPECT_EQ(State().ReceivedSetup.ChargePrograms[3].Stages[8].Enabled, 0);
    EXPECT_EQ(State().ReceivedSetup.ChargeProgramSelect, 2);
    EXPECT_EQ(State().ProgramSetup.ChargePrograms[3].Stages[9].Enabled, 0); // what was set stays set
}

// The first block not acknowledged stops programming with its own text;
// the blocks before it are in ReceivedSetup, it and those after are not.
TEST_F(BrannocProgrammingTest, ABlockNotAcknowledgedStopsWithItsText)
{
    for (size_t failing = 0; failing < std::size(Steps); ++failing) {
        for (bool refused : {false, true}) {
            // A new device for each run, so that a block stored in an earlier run cannot pass for
            // one stored in this one.
            Renew();
            SetUp();
            // One value of each block changes.
            ASSERT_TRUE(Charger->SetParameter("FUNC_BUZZER_ENABLE", 0));
            // 1 differs from the dump's value for each of these names, e.g. 1050 for the alarm
            // voltage and 13 for the version. Of the ten stage blocks just the last, the error
            // stage, gets a change.
            for (const char* name : {"FUNC_LOW_BATTERY_VOLTAGE_ALARM_ON", "FUNC_HIGH_BATTERY_VOLTAGE_ALARM_OFF",
                     "FUNC_LOW_BATTERY_TEMPERATURE_ALARM_CONTACT", "FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_ON",
                     "FUNC_CHARGE_PROGRAM_SELECT", "CCP4_HEADER_PROGRAM_VERSION", "CCP4_GENERAL_MAXIMUM_CHARGE_TIME",
                     "CCP4_ERROR_ALARM_STATUS"})
                ASSERT_TRUE(Charger->SetParameter(name, 1));
            Answer = [this, failing, refused](const TZelLinkMessage&) {
                // The message being answered is already in Sent, so the size less one is its step
                // index. With failing = 2, steps 0 and 1 are acknowledged and step 2 is not.
                if (Sent.size() - 1 < failing)
                    DeliverLater(Ack());
                else if (refused)
                    DeliverLater(Ack(CommonReply::Refused));
                else
                    SilenceLater();
            };
            Sent.clear();
            const uint32_t start = Now;
            const std::string what = std::string(Steps[failing].Error) + (refused ? " refused" : " silent");
            EXPECT_EQ(Program(), Steps[failing].Error) << what;
            EXPECT_EQ(Sent.size(), failing + 1) << what;
            const TExchangeOutcome& outcome = Charger->LastExchange();
            EXPECT_EQ(outcome.Failure, refused ? TExchangeFailure::Refused : TExchangeFailure::NotAcknowledged) << what;
            // Groups count from 1: failing = 6, the program header, gives group 7 of 18.
            EXPECT_EQ(outcome.Group, static_cast<int>(failing + 1)) << what;
            EXPECT_EQ(outcome.GroupCount, static_cast<int>(std::size(Steps))) << what;
            if (!refused) {
                // Silence is noticed only by waiting, at least 500 ms on the test clock. A refusal
                // is an answer, so no minimum time is asked of it.
                EXPECT_GE(Now - start, 500u) << what;
            }
            const TSetup& r = State().ReceivedSetup;
            // Step k is stored when failing > k. With failing = 2 the buzzer and low voltage
            // values are new, while the high voltage value is still 1450.
            EXPECT_EQ(r.BuzzerEnable, failing > 0 ? 0 : 1) << what;
            EXPECT_EQ(r.LowBatteryVoltageAlarmOn, failing > 1 ? 1 : 1050) << what;
            EXPECT_EQ(r.HighBatteryVoltageAlarmOff, failing > 2 ? 1 : 1450) << what;
            EXPECT_EQ(r.LowBatteryTemperatureAlarmContact, failing > 3 ? 1 : 4) << what;
            EXPECT_EQ(r.HighBatteryTemperatureAlarmOn, failing > 4 ? 1 : 95) << what;
            EXPECT_EQ(r.ChargeProgramSelect, failing > 5 ? 1 : 3) << what;
            EXPECT_EQ(r.ChargePrograms[3].ProgramVersion, failing > 6 ? 1 : 13) << what;
            EXPECT_EQ(r.ChargePrograms[3].MaximumChargeTime, failing > 7 ? 1 : 48) << what;
            // failing is at most 17, so the last block is never stored in this test and the value
            // stays 605.
            EXPECT_EQ(r.ChargePrograms[3].Stages[9].AlarmStatus, failing > 17 ? 1 : 512 + 90 + 3) << what;
        }
    }
}

// The worked case: blocks 56 and 64 acknowledged, 65 not.
TEST_F(BrannocProgrammingTest, BlockSixtyFiveNotAcknowledgedLeavesFiftySixAndSixtyFourProgrammed)
{
    ASSERT_TRUE(Charger->SetParameter("FUNC_AC_FAIL_MEMORY_TIME", 12));
    ASSERT_TRUE(Charger->SetParameter("FUNC_LOW_BATTERY_VOLTAGE_ALARM_OFF", 1300));
    ASSERT_TRUE(Charger->SetParameter("FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ON", 1700));
    Answer = [this](const TZelLinkMessage& M) {
        // Data byte 0 tells the blocks apart, as they share the message code 113.
        if (M.Data[0] == 65)
            SilenceLater();
        else
            DeliverLater(Ack());
    };
    EXPECT_EQ(Program(), "Error programming settings (high battery voltage alarm)!");
    // Three messages and no more: the failed block is not sent again, and none follows it.
    EXPECT_EQ(SentCodes(), (std::vector<int>{113, 113, 113}));
    EXPECT_EQ(State().ReceivedSetup.ACFailMemoryTime, 12);
    EXPECT_EQ(State().ReceivedSetup.LowBatteryVoltageAlarmOff, 1300);
    EXPECT_EQ(State().ReceivedSetup.HighBatteryVoltageAlarmOn, 1600);
}

// With no handler in OnSend no block can go out. This must end as the failure of step 0, with its
// usual text, and not as a success.
TEST_F(BrannocProgrammingTest, WithoutASendEventTheFirstBlockFails)
{
    Charger->OnSend = nullptr;
    EXPECT_EQ(Program(), "Error programming settings (buzzer and AC fail memory)!");
}
