// The inverter's model without a port: its flagged measurements, status
// words, identification and one-byte commands, read the way the program
// reads an inverter.

#include "common/Common.h"
#include "devices/DeviceInterfaceCommon.h"
#include "zelsim/InverterModel.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace zelsim;
using namespace zelsim::test;
using namespace zelsim::InverterBits;

namespace {

// The program's reading of a measurement: flagged 5, the number over Divisor
// rounded half away from zero.
int64_t Read(const TZelLinkMessage& M, int Divisor, int32_t& Flag)
{
    // Byte 0 is the flag and the four bytes after it carry the number, seven bits each with the
    // highest first, so 97 and 84 at the end give 97 * 128 + 84 = 12500. The -1 says that no bit
    // is a sign, which leaves all 28 bits to the number.
    const int32_t n = UnpackFlaggedValue(M.Data, M.DataLength, 5, -1, Flag);
    return RoundHalfAway(static_cast<double>(n) / Divisor);
}

// One measurement with the raw thousandths put into the state and the rounded number expected
// after division. The unnamed namespace keeps this type apart from the TReadingCase of
// MonitorModelTest.cpp, which has other members.
struct TReadingCase {
    const char* Name;
    EInverterReading Reading;
    uint32_t Value;
    int Divisor;
    int64_t Shown; // in the unit the program keeps
};

} // namespace

TEST(InverterModel, ReadingOfTwelveAndAHalfVoltsIsTheWorkedExample)
{
    // The raw bytes are compared here, not a decoded number, so a mistake shared by packing and
    // unpacking cannot hide.
    TInverterState s = DefaultInverterState(2, 4, 500);
    s.Readings[DCInVoltage] = 12500;
    const TZelLinkMessage m = InverterReading(s, DCInVoltage);
    EXPECT_EQ(m.Code, 16);
    EXPECT_EQ(DataOf(m), (std::vector<uint8_t>{0, 0, 0, 97, 84}));
}

TEST(InverterModel, MeasurementsCarryThousandthsThatTheProgramScales)
{
    // The divisor turns thousandths into the unit kept: 12500 / 100 is 125 tenths of a volt, while
    // 2500 / 1000 is 2.5 and rounds away from zero to 3. The last row divides by 1, so a single
    // lost bit of the 28 would show.
    const TReadingCase cases[] = {
        {"DC in 12.5 V as tenths", DCInVoltage, 12500, 100, 125},
        {"DC in 2.5 A rounds to 3", DCInCurrent, 2500, 1000, 3},
        {"reply 21 like 16", DCInVoltage2, 25300, 100, 253},
        {"AC out 230 V", ACOutVoltage, 230000, 1000, 230},
        {"AC out 2.2 A as tenths", ACOutCurrent, 2200, 100, 22},
        {"AC out 506 VA", ACOutPowerVA, 506000, 1000, 506},
        {"AC out 34 %", ACOutPowerPercent, 34000, 1000, 34},
        {"AC out 60 Hz", ACOutFrequency, 60000, 1000, 60},
        {"largest 28-bit number", ACOutPowerVA, (1u << 28) - 1, 1, (1 << 28) - 1},
    };
    for (const TReadingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TInverterState s = DefaultInverterState(2, 4, 500);
        s.Readings[c.Reading] = c.Value;
        const TZelLinkMessage m = InverterReading(s, c.Reading);
        EXPECT_EQ(m.Code, InverterReadingCodes[c.Reading]);
        EXPECT_EQ(m.Address, 2);
        EXPECT_EQ(m.DeviceType, 4);
        // Starts at a value the check below refuses, so a flag that was never written cannot pass
        // for 0.
        int32_t flag = -1;
        EXPECT_EQ(Read(m, c.Divisor, flag), c.Shown);
        EXPECT_EQ(flag, 0);
    }
}

TEST(InverterModel, ReadingNotValidCarriesItsFlagByte)
{
    // Only the flag differs from the defaults. The message must keep its full five bytes, with the
    // flag in the first one, rather than be dropped or shortened.
    TInverterState s = DefaultInverterState(2, 4, 500);
    s.ReadingFlags[ACOutVoltage] = 1;
    const TZelLinkMessage m = InverterReading(s, ACOutVoltage);
    ASSERT_EQ(m.DataLength, 5);
    EXPECT_EQ(m.Data[0], 1);
}

TEST(InverterModel, DefaultsFollowTheNominalVoltageOfTheType)
{
    // Types 4, 8 and 9 start at 12.5, 25 and 50 V, written in thousandths. Address and version are
    // the same in the three calls, so the type alone makes the difference.
    EXPECT_EQ(DefaultInverterState(1, 4, 500).Readings[DCInVoltage], 12500u);
    EXPECT_EQ(DefaultInverterState(1, 8, 500).Readings[DCInVoltage], 25000u);
    EXPECT_EQ(DefaultInverterState(1, 9, 500).Readings[DCInVoltage], 50000u);
}

// One status word: Set writes it into a fresh state, Code finds its message, and Length also
// chooses the decoding, 5 for a flagged word and 4 for a plain one.
struct TStatusCase {
    const char* Name;
    uint8_t Code;
    std::function<void(TInverterState&)> Set;
    int Length;
    uint32_t Bits;
};

// Each status word at its reply, with the bits the program looks at.
TEST(InverterModel, StatusWordsCarryTheirBits)
{
    // The expected bits are written as plain shifts instead of the named constants, so a constant
    // moved to another bit fails here. SwitchI | Led(0), for example, must arrive as bits 0 and 4.
    const TStatusCase cases[] = {
        {"DC status", 31, [](TInverterState& s) { s.DCStatus = HighDCInRipple | DCFail; }, 5, (1u << 11) | (1u << 13)},
        {"AC status", 47, [](TInverterState& s) { s.ACStatus = LowACOutVoltage; }, 5, 1u << 16},
        {"all LEDs red, switch at II", 110, [](TInverterState& s) { s.Leds = LedsRed | SwitchII; }, 4,
            (1u << 9) | (1u << 1)},
        {"switch at I, 5 % LED", 110, [](TInverterState& s) { s.Leds = SwitchI | Led(0); }, 4, (1u << 0) | (1u << 4)},
        {"modes", 111, [](TInverterState& s) { s.Modes = ASBMode | ExternalProgramming; }, 4, (1u << 1) | (1u << 20)},
        {"errors", 112, [](TInverterState& s) { s.Errors = Overload | FatalError; }, 4, (1u << 4) | (1u << 7)},
        {"external alarms 1 and 8", 116, [](TInverterState& s) { s.ExternalAlarms = 0x81; }, 4, 0x81},
    };
    for (const TStatusCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TInverterState s = DefaultInverterState(1, 6, 500);
        c.Set(s);
        // Pages count from 0, and page 1 holds the status words. The vector needs a name because
        // Find returns a pointer into it, which would dangle if the page were a temporary.
        const std::vector<TZelLinkMessage> page = SpontaneousMessages(s, 1);
        const TZelLinkMessage* m = Find(page, c.Code);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->DataLength, c.Length);
        int32_t flag = -1;
        // Both forms carry 28 bits of number. The five-byte one has the flag byte in front, so
        // reading it as a plain four-byte value would take the flag for data.
        const int32_t n = c.Length == 5 ? UnpackFlaggedValue(m->Data, m->DataLength, 5, -1, flag)
                                        : UnpackValue(m->Data, m->DataLength, 4, -1);
        // The whole word is compared, so a stray extra bit fails too. That works because each Set
        // assigns its word instead of adding to the default.
        EXPECT_EQ(static_cast<uint32_t>(n), c.Bits);
    }
}

TEST(InverterModel, IdentificationRequestsAreAnsweredEachWithItsReply)
{
    // The replies differ in width: the serial number has four bytes of seven bits, revision and
    // version two. Version 500 travels as 3 and 116, since 3 * 128 + 116 = 500. The nine
    // characters of the name are filled up with spaces to the fixed length.
    TInverterState s = DefaultInverterState(3, 5, 500);
    s.Name = "Test Unit";
    s.SerialNumber = 9876543;
    s.Revision = 12;
    const TZelLinkMessage name = Only(AnswerRequest(s, Request(124)));
    ASSERT_EQ(name.DataLength, InverterNameLength);
    EXPECT_EQ(DeviceToDisplayText(name.Data.data(), name.DataLength), "Test Unit       ");
    const TZelLinkMessage serial = Only(AnswerRequest(s, Request(125)));
    EXPECT_EQ(UnpackValue(serial.Data, serial.DataLength, 4, -1), 9876543);
    const TZelLinkMessage revision = Only(AnswerRequest(s, Request(126)));
    EXPECT_EQ(UnpackValue(revision.Data, revision.DataLength, 2, -1), 12);
    const TZelLinkMessage version = Only(AnswerRequest(s, Request(127)));
    EXPECT_EQ(UnpackValue(version.Data, version.DataLength, 2, -1), 500);
}

TEST(InverterModel, LongNameIsCutToSixteenCharacters)
{
    // The cut falls inside the word "far": its first letter is the sixteenth character. No
    // terminator or mark of the cut takes up a place.
    TInverterState s = DefaultInverterState(3, 5, 500);
    s.Name = "A name that is far too long";
    const TZelLinkMessage m = InverterNameMessage(s);
    ASSERT_EQ(m.DataLength, InverterNameLength);
    EXPECT_EQ(DeviceToDisplayText(m.Data.data(), m.DataLength), "A name that is f");
}

TEST(InverterModel, PollIsAnsweredWithTheMeasurements)
{
    TInverterState s = DefaultInverterState(3, 5, 500);
    std::vector<uint8_t> codes;
    for (const TZelLinkMessage& m : AnswerRequest(s, Request(InverterPollCode)))
        codes.push_back(m.Code);
    // A vector is compared, so the order of the replies counts as well as their codes.
    EXPECT_EQ(codes, (std::vector<uint8_t>{16, 17, 21, 40, 41, 42, 44, 45}));
}

// The state before and after one command byte. Bits that the command does not concern are set on
// both sides, to show that they survive.
struct TSwitchCase {
    const char* Name;
    uint8_t Value;
    uint32_t ModesBefore;
    bool BuzzerBefore;
    uint32_t ModesAfter;
    bool BuzzerAfter;
};

TEST(InverterModel, OneByteCommandsAreAcknowledgedAndSwitchTheirModes)
{
    // Choosing an operating mode replaces the one that was set: value 0 clears ASBMode and
    // StandbyMode, sets ContinuousMode and leaves FanRunning alone. The alarm, fan and buzzer
    // commands change just their own item, and the buzzer is kept outside the Modes word.
    const TSwitchCase cases[] = {
        {"operating mode 1", 0, ASBMode | StandbyMode | FanRunning, true, ContinuousMode | FanRunning, true},
        {"operating mode 2", 1, ContinuousMode | StandbyMode, true, ASBMode, true},
        {"standby", 5, ContinuousMode | AlarmContact, true, StandbyMode | AlarmContact, true},
        {"alarm off", 12, AlarmContact | ContinuousMode, true, ContinuousMode, true},
        {"alarm on", 13, ContinuousMode, true, AlarmContact | ContinuousMode, true},
        {"fan off", 20, FanRunning | ASBMode, true, ASBMode, true},
        {"fan on", 21, ASBMode, true, FanRunning | ASBMode, true},
        {"buzzer off", 26, ContinuousMode, true, ContinuousMode, false},
        {"buzzer on", 27, ContinuousMode, false, ContinuousMode, true},
    };
    for (const TSwitchCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new state for every row, so no mode carries over and the command counter must end at
        // exactly 1.
        TInverterState s = DefaultInverterState(3, 5, 500);
        s.Modes = c.ModesBefore;
        s.Buzzer = c.BuzzerBefore;
        const TZelLinkMessage reply = Only(AnswerRequest(s, Request(115, c.Value, 1)));
        EXPECT_EQ(reply.Code, ReplyAck);
        EXPECT_EQ(reply.DataLength, 0);
        EXPECT_EQ(s.Modes, c.ModesAfter);
        EXPECT_EQ(s.Buzzer, c.BuzzerAfter);
        EXPECT_EQ(s.Commands, 1);
    }
}

TEST(InverterModel, MalformedCommandsGetTheSecondNegativeReplyAndUnknownCodesNone)
{
    // One state takes all the refused requests in a row, so the checks after them cover the three
    // together: no mode changed and nothing was counted as a command.
    TInverterState s = DefaultInverterState(3, 5, 500);
    const TInverterState before = s;
    EXPECT_EQ(Only(AnswerRequest(s, Request(115, 6, 1))).Code, ReplyNak2);  // no command 6
    EXPECT_EQ(Only(AnswerRequest(s, Request(115))).Code, ReplyNak2);        // no command byte
    // Value 21 is a valid command when sent in one byte, so the length alone must cause this
    // refusal.
    EXPECT_EQ(Only(AnswerRequest(s, Request(115, 21, 2))).Code, ReplyNak2); // two bytes
    EXPECT_EQ(s.Modes, before.Modes);
    EXPECT_EQ(s.Commands, 0);
    // The monitors' requests are not an inverter's.
    for (uint8_t code : {95, 110, 111, 113, 114})
        EXPECT_TRUE(AnswerRequest(s, Request(code)).empty()) << int(code);
}

// Values, then status, then identification: within three periods the program
// has heard everything it needs to call the inverter complete.
TEST(InverterModel, SpeaksItsPagesInTurn)
{
    // The model remembers which page comes next, so one object has to serve all the rounds; a new
    // one in each round would start over at the first page.
    TInverterModel model(DefaultInverterState(7, 9, 500));
    const std::vector<std::set<uint8_t>> pages = {
        {16, 17, 21, 40, 41, 42, 44, 45}, {31, 47, 110, 111, 112, 116}, {124, 125, 126, 127}};
    // Two full turns show that the sequence wraps: round 3 must bring the measurements of round 0
    // again. The table above needs an entry for every page, because round % InverterPageCount
    // indexes it without a check.
    for (int round = 0; round < 2 * InverterPageCount; ++round) {
        SCOPED_TRACE(round);
        // Sets leave the order inside a page open; just which codes appear is compared.
        std::set<uint8_t> codes;
        for (const TZelLinkMessage& m : model.SpontaneousMessages()) {
            EXPECT_EQ(m.Address, 7);
            EXPECT_EQ(m.DeviceType, 9);
            codes.insert(m.Code);
        }
        EXPECT_EQ(codes, pages[static_cast<size_t>(round % InverterPageCount)]);
    }
}
