/*
 * Checks how replies become state. A message is fed in, and the tests look at whether it was
 * accepted, whether the reply counts as received, what was stored and how many errors were
 * counted. These move separately: a measurement flagged as not valid counts but keeps the old
 * value, a flagged status reply is accepted but does not count, and a wrong length or device type
 * is rejected as an error. ResetData clears the received marks and keeps the values, which is how
 * some tests tell a new reply from an old one.
 */
#include "TarvixFixture.h"

#include <functional>

using namespace Tarvix;
using TState = TTarvixInterface::TState;

namespace {

struct MeasurementCase {
    uint8_t Code;
    // As sent, in thousandths of the unit for the named measurements, so 12500 is 12.5 V.
    uint32_t Number;
    // The number after division by the reply's divisor: tenths for DC voltage and AC current,
    // whole units for power and frequency.
    int32_t Stored;
    // Names a field without an object, so one loop can read a different field of State() for each
    // row.
    int32_t TState::*Member;
};

// Status items of a reply, by the bit that sets them.
struct StatusBitCase {
    uint8_t Code;
    int Bit;
    const char* Item;
};

// STAT_AC_FAIL has no row, because no bit of the AC status reply can set it; it has a test of its
// own below.
const StatusBitCase StatusBitCases[] = {
    {Reply::DCStatus, 0, "STAT_LOW_DC_IN_VOLTAGE"},
    {Reply::DCStatus, 1, "STAT_HIGH_DC_IN_VOLTAGE"},
    {Reply::DCStatus, 3, "STAT_HIGH_DC_IN_CURRENT"},
    {Reply::DCStatus, 11, "STAT_HIGH_DC_IN_RIPPLE"},
    {Reply::DCStatus, 13, "STAT_DC_FAIL"},
    {Reply::ACStatus, 16, "STAT_LOW_AC_OUT_VOLTAGE"},
    {Reply::Modes, 0, "STAT_CONTINOUS_MODE"},
    {Reply::Modes, 1, "STAT_ASB_MODE"},
    {Reply::Modes, 4, "STAT_ERROR_MODE"},
    {Reply::Modes, 5, "STAT_STANDBY_MODE"},
    {Reply::Modes, 10, "STAT_ALARM_CONTACT_TRIGGERED"},
    {Reply::Modes, 14, "STAT_FAN_RUNNING"},
    {Reply::Modes, 20, "STAT_EXTERNAL_PROGRAMMING_ENABLED"},
    {Reply::Modes, 21, "STAT_LOW_BATTERY_PROTECT_ENABLED"},
    {Reply::Errors, 0, "STAT_LOW_DC_IN_VOLTAGE_ERROR"},
    {Reply::Errors, 1, "STAT_HIGH_DC_IN_VOLTAGE_ERROR"},
    {Reply::Errors, 2, "STAT_HIGH_DC_IN_RIPPLE_ERROR"},
    {Reply::Errors, 3, "STAT_SHORT_CIRCUIT_ERROR"},
    {Reply::Errors, 4, "STAT_OVERLOAD_ERROR"},
    {Reply::Errors, 5, "STAT_HIGH_TEMPERATURE_ERROR"},
    {Reply::Errors, 7, "STAT_FATAL_ERROR"},
    {Reply::ExternalAlarms, 0, "STAT_EXTERNAL_ALARM_1"},
    {Reply::ExternalAlarms, 1, "STAT_EXTERNAL_ALARM_2"},
    {Reply::ExternalAlarms, 2, "STAT_EXTERNAL_ALARM_3"},
    {Reply::ExternalAlarms, 3, "STAT_EXTERNAL_ALARM_4"},
    {Reply::ExternalAlarms, 4, "STAT_EXTERNAL_ALARM_5"},
    {Reply::ExternalAlarms, 5, "STAT_EXTERNAL_ALARM_6"},
    {Reply::ExternalAlarms, 6, "STAT_EXTERNAL_ALARM_7"},
    {Reply::ExternalAlarms, 7, "STAT_EXTERNAL_ALARM_8"},
};

} // namespace

TEST_F(TarvixTest, MeasurementsStoreTheirNumberScaledAndRoundedHalfAway)
{
    // Several rows sit at the rounding edge: 12549 / 100 = 125.49 gives 125, and 12550 / 100 =
    // 125.5 gives 126. The rows 2500 to 3 and 1250 to 13 rule out rounding halves to even, which
    // would give 2 and 12. The last row is the 28-bit maximum, 268435455 / 1000 = 268435.455.
    const MeasurementCase cases[] = {
        {Reply::DCInVoltage, 12500, 125, &TState::DCInVoltage}, // 12.5 V
        {Reply::DCInVoltage, 12549, 125, &TState::DCInVoltage},
        {Reply::DCInVoltage, 12550, 126, &TState::DCInVoltage},
        {Reply::DCInCurrent, 2500, 3, &TState::DCInCurrent},
        {Reply::DCInCurrent, 2499, 2, &TState::DCInCurrent},
        {Reply::Reply21, 4850, 49, &TState::Reply21Value},
        {Reply::ACOutVoltage, 230400, 230, &TState::ACOutVoltage},
        {Reply::ACOutCurrent, 1250, 13, &TState::ACOutCurrent},
        {Reply::ACOutPowerVA, 1499500, 1500, &TState::ACOutPowerVA},
        {Reply::ACOutPowerPercent, 87499, 87, &TState::ACOutPowerPercent},
        {Reply::ACOutFrequency, 50000, 50, &TState::ACOutFrequency},
        {Reply::ACOutFrequency, 0x0FFFFFFF, 268435, &TState::ACOutFrequency}, // the largest number
    };
    for (const MeasurementCase& c : cases) {
        ASSERT_TRUE(Feed(Flagged(c.Code, c.Number))) << int(c.Code);
        EXPECT_EQ(Inverter->State().*c.Member, c.Stored) << int(c.Code) << " " << c.Number;
        EXPECT_TRUE(Inverter->Received(c.Code)) << int(c.Code);
    }
    EXPECT_EQ(Inverter->ErrorCount(), 0);
}

TEST_F(TarvixTest, TheWorkedDCVoltageBytesShowTwelvePointFive)
{
    // Written out as raw bytes, so this test does not lean on the fixture's own encoding: 97 * 128
    // + 84 = 12500, stored as 125.
    ASSERT_TRUE(Feed(Msg(Reply::DCInVoltage, {0, 0, 0, 97, 84})));
    EXPECT_EQ(Inverter->State().DCInVoltage, 125);
    EXPECT_EQ(Parameter("PAR_DC_IN_VOLTAGE").ValueText, "12.5");
}

// A flag byte other than 0: the number is not valid now. The old value
// stays, the measurement counts as received, and it is no error.
TEST_F(TarvixTest, AMeasurementWithItsFlagByteSetKeepsTheOldValueButCounts)
{
    // Number stays 0 in these rows, because the loop works out what to send from Stored.
    const MeasurementCase cases[] = {
        {Reply::DCInVoltage, 0, 125, &TState::DCInVoltage},
        {Reply::DCInCurrent, 0, 125, &TState::DCInCurrent},
        {Reply::Reply21, 0, 125, &TState::Reply21Value},
        {Reply::ACOutVoltage, 0, 125, &TState::ACOutVoltage},
        {Reply::ACOutCurrent, 0, 125, &TState::ACOutCurrent},
        {Reply::ACOutPowerVA, 0, 125, &TState::ACOutPowerVA},
        {Reply::ACOutPowerPercent, 0, 125, &TState::ACOutPowerPercent},
        {Reply::ACOutFrequency, 0, 125, &TState::ACOutFrequency},
    };
    for (const MeasurementCase& c : cases) {
        // Reverses the scaling, so 125 becomes 12500 where the divisor is 100 and 125000 where it
        // is 1000.
        const uint32_t number = c.Stored * static_cast<uint32_t>(FindReply(c.Code)->Divisor);
        ASSERT_TRUE(Feed(Flagged(c.Code, number)));
        // Takes away the received mark of the valid reply, so a mark seen later can come only from
        // the flagged one.
        Inverter->ResetData();
        for (uint8_t flagByte : {1, 0x40, 0x7F}) {
            ASSERT_FALSE(Inverter->Received(c.Code));
            // The added amount would make a number taken by mistake visible: 12500 + 777777 =
            // 790277 would store 7903 instead of 125.
            EXPECT_TRUE(Feed(Flagged(c.Code, number + 777777, flagByte))) << int(c.Code);
            EXPECT_EQ(Inverter->State().*c.Member, c.Stored) << int(c.Code) << " flag byte " << int(flagByte);
            EXPECT_TRUE(Inverter->Received(c.Code)) << int(c.Code);
            Inverter->ResetData();
        }
    }
    // The worked bytes with the flag byte 1.
    ASSERT_TRUE(Feed(Msg(Reply::DCInVoltage, {1, 0, 0, 97, 84})));
    EXPECT_EQ(Parameter("PAR_DC_IN_VOLTAGE").ValueText, "12.5");
    EXPECT_EQ(Inverter->ErrorCount(), 0);
}

// Each bit sets its own item and no other item of the same reply.
TEST_F(TarvixTest, EachStatusBitSetsItsItemAlone)
{
    for (const StatusBitCase& c : StatusBitCases) {
        // Starts each row with its items at 0, as the row before ends with nearly every bit of its
        // reply set.
        FreshInverter(TypeCode);
        const uint32_t number = 1u << c.Bit;
        // Carrying picks the layout from the reply's coding, so rows with a flag byte and rows
        // with four plain bytes can share this loop.
        ASSERT_TRUE(Feed(Carrying(c.Code, number)));
        EXPECT_TRUE(Inverter->Received(c.Code)) << c.Item;
        for (const StatusBitCase& other : StatusBitCases) {
            if (other.Code != c.Code)
                continue;
            const TDeviceParameter p = Parameter(other.Item);
            EXPECT_EQ(p.Value, other.Bit == c.Bit ? 1 : 0) << c.Item << " sets " << other.Item;
        }
        // Cleared again by a reply without the bit.
        ASSERT_TRUE(Feed(Carrying(c.Code, ~number & 0x0FFFFFFFu)));
        // The reply just fed had each of the 28 bits except this one, 0x0FFFFFF7 for bit 3, so the
        // item clears although its neighbours are set.
        EXPECT_EQ(Parameter(c.Item).Value, 0) << c.Item;
    }
}

// The DC and AC status replies with their flag byte set carry nothing and
// do not count as received.
TEST_F(TarvixTest, AStatusReplyWithItsFlagByteSetIsNotTaken)
{
    for (uint8_t code : {Reply::DCStatus, Reply::ACStatus}) {
        // With all 28 bits set, the two items read below would show Yes if the reply were taken.
        ASSERT_TRUE(Feed(Flagged(code, 0x0FFFFFFF, 1)));
        EXPECT_FALSE(Inverter->Received(code)) << int(code);
    }
    EXPECT_EQ(Parameter("STAT_DC_FAIL").ValueText, "No");
    EXPECT_EQ(Parameter("STAT_LOW_AC_OUT_VOLTAGE").ValueText, "No");
    EXPECT_EQ(Inverter->ErrorCount(), 0);
}

// Its bit lies above the 28 bits the reply carries.
TEST_F(TarvixTest, ACFailStaysOffEvenWithEveryBitOfTheReplySet)
{
    // Four bytes of seven bits fill bits 0 to 27.
    ASSERT_TRUE(Feed(Msg(Reply::ACStatus, {0, 0x7F, 0x7F, 0x7F, 0x7F})));
    EXPECT_TRUE(Inverter->Received(ACStatusFlag));
    // Bit 16 getting through shows that the reply was decoded, so the No below is not for want of
    // data.
    EXPECT_EQ(Parameter("STAT_LOW_AC_OUT_VOLTAGE").ValueText, "Yes");
    const TDeviceParameter fail = Parameter("STAT_AC_FAIL");
    EXPECT_EQ(fail.ValueText, "No");
    EXPECT_EQ(fail.Value, 0);
    EXPECT_FALSE(Inverter->State().ACFail);
}

TEST_F(TarvixTest, TheFrontPanelShowsTheSwitchAndThePowerBar)
{
    struct Case {
        uint32_t Number;
        const char* Switch;
        int32_t SwitchValue;
        std::vector<int32_t> Leds;
    };
    // Bits 0 and 1 are the switch, and bit 1 wins when both are set. Bits 4 to 8 light the five
    // LEDs green from 5% to 100%, so bits 5 and 8 give {0, 2, 0, 0, 2}. Bit 9 turns the whole bar
    // red and overrides the green bits. The rows run on one inverter, so each reply must also put
    // out what the row before lit.
    const Case cases[] = {
        {0, "0", 0, {0, 0, 0, 0, 0}},
        {(1u << 0) | (1u << 4), "I", 1, {2, 0, 0, 0, 0}},
        {1u << 1, "II", 2, {0, 0, 0, 0, 0}},
        {(1u << 0) | (1u << 1), "II", 2, {0, 0, 0, 0, 0}},
        {0x1F0, "0", 0, {2, 2, 2, 2, 2}},
        {(1u << 5) | (1u << 8), "0", 0, {0, 2, 0, 0, 2}},
        {1u << 9, "0", 0, {4, 4, 4, 4, 4}},
        {(1u << 9) | (1u << 4) | 1u, "I", 1, {4, 4, 4, 4, 4}},
        {0x0FFFFFFF & ~0x3FFu, "0", 0, {0, 0, 0, 0, 0}}, // bits above 9 mean nothing here
    };
    const char* const leds[] = {"STAT_POWER_BAR_LED_5_PERCENT", "STAT_POWER_BAR_LED_25_PERCENT",
        "STAT_POWER_BAR_LED_50_PERCENT", "STAT_POWER_BAR_LED_75_PERCENT", "STAT_POWER_BAR_LED_100_PERCENT"};
    for (const Case& c : cases) {
        ASSERT_TRUE(Feed(Number4(Reply::FrontPanel, c.Number)));
        const TDeviceParameter position = Parameter("STAT_POWER_SWITCH_POSITION");
        EXPECT_EQ(position.ValueText, c.Switch) << c.Number;
        EXPECT_EQ(position.Value, c.SwitchValue) << c.Number;
        for (size_t i = 0; i < 5; ++i) {
            const TDeviceParameter led = Parameter(leds[i]);
            EXPECT_EQ(led.Value, c.Leds[i]) << c.Number << " " << leds[i];
            EXPECT_EQ(led.ValueText, c.Leds[i] == 4 ? "On (Red)" : c.Leds[i] == 2 ? "On (Green)" : "Off")
                << c.Number << " " << leds[i];
        }
    }
    EXPECT_FALSE(Inverter->Received(Reply::FrontPanel)); // it raises no flag
}

TEST_F(TarvixTest, IdentificationRepliesFillTheIdentifiers)
{
    // -1 means not yet told, which keeps it apart from a reported 0.
    EXPECT_EQ(Inverter->Version(), -1);
    EXPECT_EQ(Inverter->Revision(), -1);
    ASSERT_TRUE(Feed(Number4(Reply::SerialNumber, 12345678)));
    ASSERT_TRUE(Feed(ValueReply(Reply::Revision, 7, 2)));
    ASSERT_TRUE(Feed(ValueReply(Reply::Identification, 500, 2)));
    EXPECT_EQ(Inverter->State().Id.SerialNumber, 12345678);
    EXPECT_EQ(Inverter->Revision(), 7);
    EXPECT_EQ(Inverter->Version(), 500);
    for (int flag : {SerialNumberFlag, RevisionFlag, IdentificationFlag})
        EXPECT_TRUE(Inverter->Received(flag)) << flag;
}

TEST_F(TarvixTest, TheDeviceNameIsTrimmedOfBlanksAtBothEnds)
{
    struct Case {
        std::vector<uint8_t> Codes;
        const char* Name;
    };
    // Builds a name of full length: leading codes, the text in device codes, then Pad up to 16.
    // For "Van 2" that is 4 + 5 + 7 codes. resize would also cut a longer name, so Front and the
    // text together must stay within 16.
    auto padded = [](std::vector<uint8_t> Front, const std::string& Text, uint8_t Pad) {
        const std::string codes = DisplayToDeviceText(Text);
        Front.insert(Front.end(), codes.begin(), codes.end());
        Front.resize(NameReplyLength, Pad);
        return Front;
    };
    const Case cases[] = {
        {padded({}, "Boat Inverter", 32), "Boat Inverter"},
        {padded({32, 0, 1, 2}, "Van 2", 0), "Van 2"},   // codes 0 to 2 are blanks too
        {padded({}, "Åsa's Ö", 2), "Åsa's Ö"},          // the device set's own letters
        {padded({}, "ABCDEFGHIJKLMNOP", 32), "ABCDEFGHIJKLMNOP"},
        {std::vector<uint8_t>(NameReplyLength, 32), ""},
        {padded({}, "x", 127), "x_______________"},      // code 127 is no blank
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Feed(NameReply(c.Codes))) << c.Name;
        EXPECT_EQ(Inverter->GetDeviceName(), c.Name);
        EXPECT_TRUE(Inverter->Received(DeviceNameFlag));
    }
}

// Wrong lengths are rejected and counted; nothing of the message is kept.
TEST_F(TarvixTest, AReplyOfTheWrongLengthIsRejectedAndCounted)
{
    ASSERT_TRUE(Feed(NameReply(std::vector<uint8_t>(NameReplyLength, 33)))); // "A" x 16
    ASSERT_TRUE(Feed(Flagged(Reply::DCInVoltage, 12500)));
    // The values set above stay and the received marks go, so a rejected reply that still left a
    // mark or a value would show.
    Inverter->ResetData();
    struct Case {
        uint8_t Code;
        size_t Length;
    };
    // Lengths beside the right ones, which are 16 for the name, 5 for replies with a flag byte, 4
    // for plain numbers and 2 for revision and identification.
    const Case cases[] = {
        {Reply::DeviceName, 15}, {Reply::DeviceName, 17}, {Reply::DeviceName, 0},
        {Reply::DCInVoltage, 4}, {Reply::DCInVoltage, 6}, {Reply::DCStatus, 4}, {Reply::ACStatus, 3},
        {Reply::FrontPanel, 3}, {Reply::Modes, 5}, {Reply::Errors, 2}, {Reply::ExternalAlarms, 0},
        {Reply::SerialNumber, 5}, {Reply::Revision, 3}, {Reply::Identification, 1},
    };
    int32_t errors = 0;
    for (const Case& c : cases) {
        // Filled with 0x7F, so that part of a message taken by mistake would differ from the old
        // values checked below.
        EXPECT_FALSE(Feed(Msg(c.Code, std::vector<uint8_t>(c.Length, 0x7F)))) << int(c.Code) << "/" << c.Length;
        EXPECT_EQ(Inverter->ErrorCount(), ++errors);
        EXPECT_FALSE(Inverter->Received(c.Code)) << int(c.Code);
    }
    EXPECT_EQ(Inverter->GetDeviceName(), "AAAAAAAAAAAAAAAA");
    EXPECT_EQ(Inverter->State().DCInVoltage, 125);
    EXPECT_EQ(Parameter("STAT_POWER_SWITCH_POSITION").ValueText, "0");
    EXPECT_EQ(Inverter->Version(), -1);
}

TEST_F(TarvixTest, AnotherDeviceTypeIsRejectedAndTheFirstStays)
{
    ASSERT_TRUE(Feed(Flagged(Reply::DCInVoltage, 12500)));
    // Differs from a valid reply only in its type, 5. If it were taken, the number 1 would store 0
    // in place of 125, and type 5 would make the nominal voltage 24.
    EXPECT_FALSE(Feed(Msg(Reply::DCInVoltage, {0, 0, 0, 0, 1}, 5)));
    EXPECT_EQ(Inverter->ErrorCount(), 1);
    EXPECT_EQ(Inverter->State().DCInVoltage, 125);
    EXPECT_EQ(Inverter->State().TypeCode, 4);
    EXPECT_EQ(Parameter("SPEC_NOMINAL_BATTERY_VOLTAGE").Value, 12);
}

TEST_F(TarvixTest, CodesWithoutDecodingAreAcceptedAndChangeNothing)
{
    // Code 115 is the one the control commands are sent with; coming in, it is accepted like the
    // others.
    for (uint8_t code : {3, 8, 50, 113, 115, 123})
        EXPECT_TRUE(Feed(Msg(code, {1, 2, 3}))) << int(code);
    EXPECT_EQ(Inverter->ErrorCount(), 0);
    EXPECT_FALSE(Inverter->IsComplete());
}

// Reply 21 is stored, but no named value shows it.
TEST_F(TarvixTest, Reply21ChangesNothingShown)
{
    // Fills in readings first, so that the comparison is not of zeros alone. It also makes the
    // type known, without which the DC voltage has no answer.
    for (const TZelLinkMessage& m : EveryNeededReply())
        ASSERT_TRUE(Feed(m));
    // Filled in the order of TarvixCatalogueNames; the second loop relies on that order to pair
    // each name with its earlier answer.
    std::vector<TDeviceParameter> before;
    for (const char* name : TarvixCatalogueNames)
        before.push_back(Parameter(name));
    ASSERT_TRUE(Feed(Flagged(Reply::Reply21, 98700)));
    // 98700 / 100 = 987 shows that the reply was taken, so the unchanged catalogue is not due to a
    // refused message.
    EXPECT_EQ(Inverter->State().Reply21Value, 987);
    EXPECT_TRUE(Inverter->Received(Reply21Flag));
    size_t i = 0;
    for (const char* name : TarvixCatalogueNames) {
        const TDeviceParameter after = Parameter(name);
        EXPECT_EQ(after.ValueText, before[i].ValueText) << name;
        EXPECT_EQ(after.Value, before[i].Value) << name;
        ++i;
    }
}
