// The charger's model: its flagged measurements, status and LED words,
// identification, control commands, installer lock, and its setup sent as
// blocks and taken back block by block, read the way the program reads a
// charger (the family's own block codec).

#include "common/Common.h"
#include "devices/DeviceInterfaceCommon.h"
#include "families/BrannocProtocol.h"
#include "zelsim/ChargerModel.h"
#include "zelsim/SimBus.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace zelsim;
using namespace zelsim::test;
using namespace std::chrono_literals;

namespace {

// The shift starts from an unsigned 1, so every N from 0 to 31 is defined. Bit(27), the lock bit
// used throughout these tests, is 134217728.
constexpr uint32_t Bit(int N) { return 1u << N; }

// Each call builds a new state at address 3, so what one case changes never reaches the next. The
// tests that check the address rely on that 3.
TChargerState Charger(uint8_t Type = 90) { return DefaultChargerState(3, Type, ChargerDefaultVersion); }

// The settings that travel, by member: all but the setup lock, which the
// charger neither sends nor takes.
constexpr int32_t Brannoc::TSetup::*Settings[] = {
    &Brannoc::TSetup::ChargeProgramSelect,
    &Brannoc::TSetup::BuzzerEnable,
    &Brannoc::TSetup::ACFailMemoryTime,
    &Brannoc::TSetup::LowBatteryVoltageAlarmEnable,
    &Brannoc::TSetup::LowBatteryVoltageAlarmOn,
    &Brannoc::TSetup::LowBatteryVoltageAlarmOff,
    &Brannoc::TSetup::LowBatteryVoltageAlarmOnDelay,
    &Brannoc::TSetup::LowBatteryVoltageAlarmContact,
    &Brannoc::TSetup::HighBatteryVoltageAlarmEnable,
    &Brannoc::TSetup::HighBatteryVoltageAlarmOn,
    &Brannoc::TSetup::HighBatteryVoltageAlarmOff,
    &Brannoc::TSetup::HighBatteryVoltageAlarmOnDelay,
    &Brannoc::TSetup::HighBatteryVoltageAlarmContact,
    &Brannoc::TSetup::LowBatteryTemperatureAlarmEnable,
    &Brannoc::TSetup::LowBatteryTemperatureAlarmOn,
    &Brannoc::TSetup::LowBatteryTemperatureAlarmContact,
    &Brannoc::TSetup::HighBatteryTemperatureAlarmEnable,
    &Brannoc::TSetup::HighBatteryTemperatureAlarmOn,
    &Brannoc::TSetup::HighBatteryTemperatureAlarmContact,
};

// Every setting, program name and program item alike.
void ExpectSameSetup(const Brannoc::TSetup& Got, const Brannoc::TSetup& Want)
{
    // A pointer to member carries no name, so a failure reports the index into Settings. Keep that
    // order in mind when reading one.
    for (size_t i = 0; i < std::size(Settings); ++i)
        EXPECT_EQ(Got.*Settings[i], Want.*Settings[i]) << "setting " << i;
    // The checks are EXPECT and not ASSERT, so one run reports every difference in all programs
    // instead of stopping at the first.
    for (size_t p = 0; p < Brannoc::ProgramCount; ++p) {
        // The trace counts from 1 as the charger's program numbers do, while the array counts from
        // 0: "program 4" is ChargePrograms[3].
        SCOPED_TRACE("program " + std::to_string(p + 1));
        const Brannoc::TChargeProgram& got = Got.ChargePrograms[p];
        const Brannoc::TChargeProgram& want = Want.ChargePrograms[p];
        EXPECT_EQ(got.Name, want.Name);
        for (const Brannoc::TProgramItem& item : Brannoc::ProgramItems)
            EXPECT_EQ(got.*item.Member, want.*item.Member) << item.Name;
        // Stages are compared by position in the array, not by the stage number used on the wire;
        // Stages[s] supplies the readable key for the message.
        for (size_t s = 0; s < Brannoc::StageCount; ++s)
            for (const Brannoc::TStageItem& item : Brannoc::StageItems)
                EXPECT_EQ(got.Stages[s].*item.Member, want.Stages[s].*item.Member)
                    << Brannoc::Stages[s].Key << "_" << item.Name;
    }
}

// The dump read back with the family's codec into an empty setup, and what
// each block was.
Brannoc::TSetup Decode(const std::vector<TZelLinkMessage>& Dump, std::vector<Brannoc::TBlockResult>* Results = nullptr)
{
    // All blocks are read into this one setup. A field that no block carries keeps the value a new
    // TSetup has, so a block missing from the dump shows up as a difference when the result is
    // compared.
    Brannoc::TSetup setup;
    for (const TZelLinkMessage& m : Dump) {
        EXPECT_EQ(m.Code, Brannoc::Reply::SetupBlock);
        // The return value tells what kind of block it was. A block of the wrong length or one the
        // codec passes over fails the test here, at the message that caused it.
        const Brannoc::TBlockResult r = Brannoc::ReadSetupBlock(m.Data, m.DataLength, setup);
        EXPECT_NE(r.Read, Brannoc::TBlockRead::BadLength);
        EXPECT_NE(r.Read, Brannoc::TBlockRead::Ignored);
        // One result is kept for each message, in order, so Results[i] describes Dump[i]. The
        // tests of the dump's layout index both with the same number.
        if (Results)
            Results->push_back(r);
    }
    return setup;
}

std::vector<TZelLinkMessage> AskDump(TChargerState& S)
{
    // S is not const because answering a request may change the state. The reply is the whole
    // dump, one message per block.
    return AnswerRequest(S, Request(Brannoc::Command::GetFunctionDump));
}

// A block write as the program sends it: the block's data bytes under code 113.
TZelLinkMessage BlockWrite(const TMessageData& Data, size_t Length)
{
    // The message starts as a plain request and then gets its data. The entire buffer is copied,
    // but DataLength alone says how much of it counts, which is why the malformed cases can
    // shorten a block by changing only that.
    TZelLinkMessage m = Request(Brannoc::Command::SetupBlock);
    m.Data = Data;
    m.DataLength = static_cast<uint8_t>(Length);
    return m;
}

TZelLinkMessage SettingsWrite(uint8_t Number, const Brannoc::TSetup& Setup)
{
    // The buffer is zeroed first, so bytes behind the block's length have a known value. The codec
    // returns the length, which differs from block to block.
    TMessageData data{};
    const size_t length = Brannoc::WriteSettingsBlock(Number, Setup, data);
    return BlockWrite(data, length);
}

TZelLinkMessage ProgramWrite(int Program, uint8_t Part, const Brannoc::TChargeProgram& P)
{
    // Program is the number on the wire, from 1, and P is that program's content. The caller must
    // keep the two in step: program 4 goes with ChargePrograms[3].
    TMessageData data{};
    const size_t length = Brannoc::WriteProgramBlock(Program, Part, P, data);
    return BlockWrite(data, length);
}

constexpr uint8_t StagePart(int32_t StageNumber)
{
    // Takes the stage's number, not its position. Bulk is number 2 but position 1, so StagePart(2)
    // belongs to Stages[1] of a program.
    return static_cast<uint8_t>(StageNumber + Brannoc::ProgramBlock::StageOffset);
}

// The word always travels as four data bytes, even when it is 0. A request without data bytes asks
// for the lock word instead of changing it.
TZelLinkMessage LockRequest(uint32_t Word) { return Request(Brannoc::Command::InstallerLock, Word, 4); }

// The request is really carried out on S, so callers use this both to read the reply's code and to
// change the state.
uint8_t ReplyCode(TChargerState& S, const TZelLinkMessage& Req) { return Only(AnswerRequest(S, Req)).Code; }

} // namespace

// ---- Measurements and words ---------------------------------------------------

TEST(ChargerModel, VoltageOfTheWorkedExampleTravelsAsItsBytes)
{
    TChargerState s = Charger();
    // Readings are held in thousandths, so this is 13.812 V.
    s.Readings[ChargerDCOutVoltage] = 13812;
    const TZelLinkMessage m = ChargerReading(s, ChargerDCOutVoltage);
    EXPECT_EQ(m.Code, 24);
    // The first byte is the flag, 0 for a valid reading. The value follows in four bytes of 7 bits
    // each, highest first: 107 * 128 + 116 = 13812.
    EXPECT_EQ(DataOf(m), (std::vector<uint8_t>{0, 0, 0, 107, 116}));
}

// One reading on its way from the held thousandths to the number shown. SignBit is -1 for a value
// without a sign and 27, the top bit of the 28, for the temperature.
struct TReadingCase {
    const char* Name;
    EChargerReading Reading;
    int32_t Value;
    int SignBit;
    int Divisor;
    int64_t Shown; // in the unit the program keeps
};

TEST(ChargerModel, MeasurementsCarryThousandthsThatTheProgramScales)
{
    // Shown is Value / Divisor, with halves rounded away from zero: 12450 / 100 = 124.5 gives 125,
    // and -976 / 100 = -9.76 gives -10. The last case fills all four 7-bit bytes, the largest
    // number that fits.
    const TReadingCase cases[] = {
        {"13.812 V as tenths", ChargerDCOutVoltage, 13812, -1, 100, 138},
        {"27.6 V", ChargerDCOutVoltage, 27600, -1, 100, 276},
        {"12.45 A rounds half away", ChargerDCOutCurrent, 12450, -1, 100, 125},
        {"62.5 % of rated current", ChargerDCOutCurrentPercent, 62500, -1, 1000, 63},
        {"reply 31 word", ChargerReply31, 0x5A5A5A, -1, 1, 0x5A5A5A},
        {"reply 47 word", ChargerReply47, 7, -1, 1, 7},
        {"-0.976 degrees as -1.0", ChargerBatteryTemperature, -976, 27, 100, -10},
        {"21.5 degrees", ChargerBatteryTemperature, 21500, 27, 100, 215},
        {"largest 28-bit number", ChargerDCOutCurrent, (1 << 28) - 1, -1, 1, (1 << 28) - 1},
    };
    for (const TReadingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Type 97 is not the helper's default, so the check of DeviceType below shows that the
        // message takes its type from the state.
        TChargerState s = Charger(97);
        s.Readings[c.Reading] = c.Value;
        const TZelLinkMessage m = ChargerReading(s, c.Reading);
        EXPECT_EQ(m.Code, ChargerReadingCodes[c.Reading]);
        EXPECT_EQ(m.Address, 3);
        EXPECT_EQ(m.DeviceType, 97);
        // Starts at a value the charger does not send here, so the 0 expected below must have come
        // out of the message.
        int32_t flag = -1;
        const int32_t n = UnpackFlaggedValue(m.Data, m.DataLength, 5, c.SignBit, flag);
        EXPECT_EQ(flag, 0);
        // The division is done in floating point because an integer division would cut 124.5 down
        // to 124 before the rounding could see the half.
        EXPECT_EQ(RoundHalfAway(static_cast<double>(n) / c.Divisor), c.Shown);
    }
}

TEST(ChargerModel, ReadingNotValidCarriesItsFlagByte)
{
    TChargerState s = Charger();
    s.ReadingFlags[ChargerBatteryTemperature] = 1;
    const TZelLinkMessage m = ChargerReading(s, ChargerBatteryTemperature);
    // The length is asserted first, since the flag is only meaningful as the first byte of a full
    // five-byte reading.
    ASSERT_EQ(m.DataLength, 5);
    EXPECT_EQ(m.Data[0], 1);
}

TEST(ChargerModel, DefaultsFollowTheModelOfTheType)
{
    // Types 90 and 96 start at 13.8 V and types 91 and 97 at 27.6 V, given here in tenths.
    const std::pair<uint8_t, int64_t> volts[] = {{90, 138}, {91, 276}, {96, 138}, {97, 276}};
    for (const auto& [type, tenths] : volts) {
        SCOPED_TRACE(int(type));
        const TChargerState s = Charger(type);
        EXPECT_EQ(s.Name, Brannoc::FindModel(type)->Name);
        int32_t flag = -1;
        const TZelLinkMessage m = ChargerReading(s, ChargerDCOutVoltage);
        // The reading is in thousandths, so dividing by 100 gives tenths, the unit of the expected
        // values.
        EXPECT_EQ(RoundHalfAway(UnpackFlaggedValue(m.Data, m.DataLength, 5, -1, flag) / 100.0), tenths);
        // The current lies within the model's displayed range.
        EXPECT_LE(s.Readings[ChargerDCOutCurrent] / 100, Brannoc::FindModel(type)->MaximumCurrent);
    }
}

// Set prepares the state, Code picks the message out of the page, and Bits is the entire word
// expected, so a bit too many fails as much as one missing.
struct TWordCase {
    const char* Name;
    uint8_t Code;
    std::function<void(TChargerState&)> Set;
    uint32_t Bits;
};

// Each word of the status page, with the bits the program looks at.
TEST(ChargerModel, StatusPageCarriesItsWords)
{
    using namespace Brannoc;
    // Where states are set through named bits, the expected words are written with plain bit
    // numbers. A wrong value behind one of the names would therefore show, instead of cancelling
    // out on both sides.
    const TWordCase cases[] = {
        {"charge stage absorption", 103, [](TChargerState& s) { s.ChargeStage = 4; }, 4},
        {"reply 106", 106, [](TChargerState& s) { s.Reply106 = 77; }, 77},
        {"switch II, power bar red, charge LEDs flashing", 110,
            [](TChargerState& s) {
                s.Leds = Bit(LedBit::SwitchII) | Bit(LedBit::PowerBarAllRed) | Bit(LedBit::ChargeAllFlashing);
            },
            Bit(1) | Bit(9) | Bit(22)},
        {"status word without the lock", 111,
            [](TChargerState& s) { s.Status = Bit(StatusBit::Standby) | Bit(StatusBit::ExternalProgrammingEnabled); },
            Bit(5) | Bit(19)},
        {"locked: bit 27 joins the status word", 111,
            [](TChargerState& s) {
                // Locked is the only source of bit 27 in the word sent. It is added when Locked is
                // true, and the case after this one shows that the same bit set directly in Status
                // is dropped.
                s.Status = Bit(StatusBit::Normal);
                s.Locked = true;
            },
            Bit(0) | Bit(27)},
        {"a stray lock bit in the status does not lock", 111,
            [](TChargerState& s) { s.Status = Bit(StatusBit::Normal) | LockMask; }, Bit(0)},
        {"reply 112", 112, [](TChargerState& s) { s.Reply112 = 0x1234; }, 0x1234},
        {"external alarms 1 and 8", 116, [](TChargerState& s) { s.ExternalAlarms = 0x81; }, 0x81},
    };
    for (const TWordCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TChargerState s = Charger();
        c.Set(s);
        // Pages count from 0: page 0 holds the values, page 1 these words, page 2 the
        // identification.
        const std::vector<TZelLinkMessage> page = SpontaneousMessages(s, 1);
        const TZelLinkMessage* m = Find(page, c.Code);
        // This and the length check are asserted because the lines after them read through the
        // pointer.
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->DataLength, 4);
        EXPECT_EQ(static_cast<uint32_t>(UnpackValue(m->Data, m->DataLength, 4, -1)), c.Bits);
    }
}

// Values, then words, then identification: within three periods the program
// has heard all that it counts, but for the setup dump that it asks for.
TEST(ChargerModel, SpeaksItsPagesInTurn)
{
    // Address 7 and type 96 differ from the defaults the other tests use, so both must come from
    // this state.
    TChargerModel model(DefaultChargerState(7, 96, ChargerDefaultVersion));
    const std::vector<std::set<uint8_t>> pages = {
        {24, 25, 26, 31, 47, 54}, {103, 106, 110, 111, 112, 116}, {124, 125, 126, 127}};
    // Goes through the cycle twice, so that the return from the last page to the first is covered
    // too. The list of pages above needs one entry for each page of the model.
    for (int round = 0; round < 2 * ChargerPageCount; ++round) {
        SCOPED_TRACE(round);
        // A set, so neither the order within a page nor a repeated code matters here, only which
        // codes are heard.
        std::set<uint8_t> codes;
        for (const TZelLinkMessage& m : model.SpontaneousMessages()) {
            EXPECT_EQ(m.Address, 7);
            EXPECT_EQ(m.DeviceType, 96);
            EXPECT_NE(m.Code, Brannoc::Reply::SetupBlock);
            codes.insert(m.Code);
        }
        EXPECT_EQ(codes, pages[static_cast<size_t>(round % ChargerPageCount)]);
    }
}

// ---- Requests -------------------------------------------------------------------

TEST(ChargerModel, IdentificationRequestsAreAnsweredEachWithItsReply)
{
    // Each value differs from what a fresh state would be expected to hold, so a reply that
    // ignored the state would not match.
    TChargerState s = Charger(91);
    s.Name = "Yard Charger";
    s.SerialNumber = 9876543;
    s.Revision = 12;
    s.Version = 321;
    const TZelLinkMessage name = Only(AnswerRequest(s, Request(Brannoc::Command::GetName)));
    EXPECT_EQ(name.Code, 124);
    ASSERT_EQ(name.DataLength, NameReplyLength);
    // The name is filled up with blanks on the wire and the conversion keeps them: 12 characters
    // and 4 blanks make 16.
    EXPECT_EQ(DeviceToDisplayText(name.Data.data(), name.DataLength), "Yard Charger    ");
    const TZelLinkMessage serial = Only(AnswerRequest(s, Request(Brannoc::Command::GetSerialNumber)));
    EXPECT_EQ(serial.Code, 125);
    EXPECT_EQ(UnpackValue(serial.Data, serial.DataLength, 4, -1), 9876543);
    const TZelLinkMessage revision = Only(AnswerRequest(s, Request(126)));
    EXPECT_EQ(UnpackValue(revision.Data, revision.DataLength, 2, -1), 12);
    const TZelLinkMessage version = Only(AnswerRequest(s, Request(Brannoc::Command::GetId)));
    EXPECT_EQ(version.Code, 127);
    // 321 does not fit in a single byte, so both bytes of the reply have to be packed in the right
    // order.
    EXPECT_EQ(UnpackValue(version.Data, version.DataLength, 2, -1), 321);
}

// One control byte and its effect. The buzzer has its own column because its switch is a setting
// in the setup, not a bit of the status word.
struct TControlCase {
    const char* Name;
    uint8_t Value;
    uint32_t StatusBefore;
    uint32_t StatusAfter;
    int32_t BuzzerAfter;
};

TEST(ChargerModel, ControlCommandsAreAcknowledgedRecordedAndSwitchTheirBits)
{
    using namespace Brannoc::StatusBit;
    // Most cases also set a bit that the command must leave alone. "operating mode 1" clears
    // Standby and sets Normal while FanRunning stays; Normal, ForcedFloat and Standby replace one
    // another. BuzzerAfter is 1, the starting value, except where control 26 switches it off.
    const TControlCase cases[] = {
        {"operating mode 1", 0, Bit(Standby) | Bit(FanRunning), Bit(Normal) | Bit(FanRunning), 1},
        {"operating mode 2", 1, Bit(Normal), Bit(ForcedFloat), 1},
        {"standby", 5, Bit(Normal) | Bit(AlarmContactTriggered), Bit(Standby) | Bit(AlarmContactTriggered), 1},
        {"alarm off", 12, Bit(AlarmContactTriggered) | Bit(Normal), Bit(Normal), 1},
        {"alarm on", 13, Bit(Normal), Bit(AlarmContactTriggered) | Bit(Normal), 1},
        {"fan off", 20, Bit(FanRunning), 0, 1},
        {"fan on", 21, 0, Bit(FanRunning), 1},
        {"buzzer off", 26, Bit(Normal), Bit(Normal), 0},
        {"buzzer on", 27, Bit(Normal), Bit(Normal), 1},
        {"charge program updates off", 116, Bit(ExternalProgrammingEnabled), 0, 1},
        {"charge program updates on", 117, 0, Bit(ExternalProgrammingEnabled), 1},
    };
    for (const TControlCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TChargerState s = Charger();
        s.Status = c.StatusBefore;
        const TZelLinkMessage reply = Only(AnswerRequest(s, Request(Brannoc::Command::Control, c.Value, 1)));
        EXPECT_EQ(reply.Code, ReplyAck);
        EXPECT_EQ(reply.DataLength, 0);
        EXPECT_EQ(s.Status, c.StatusAfter);
        EXPECT_EQ(s.Setup.BuzzerEnable, c.BuzzerAfter);
        // The charger records the bytes it obeyed, in order. Comparing with a list of one also
        // shows that nothing was recorded twice.
        EXPECT_EQ(s.Controls, std::vector<uint8_t>{c.Value});
    }
}

TEST(ChargerModel, MalformedRequestsGetTheSecondNegativeReplyAndUnknownCodesNone)
{
    // One state serves all the requests, so the checks at the end cover them together: not one of
    // them may be recorded or change the lock.
    TChargerState s = Charger();
    EXPECT_EQ(ReplyCode(s, Request(115, 6, 1)), ReplyNak2);   // no control 6
    EXPECT_EQ(ReplyCode(s, Request(115)), ReplyNak2);         // no control byte
    EXPECT_EQ(ReplyCode(s, Request(115, 21, 2)), ReplyNak2);  // two bytes
    EXPECT_EQ(ReplyCode(s, Request(121, 0, 3)), ReplyNak2);   // a lock word of three bytes
    EXPECT_TRUE(s.Controls.empty());
    EXPECT_FALSE(s.Locked);
    // The other families' requests are not a charger's.
    for (uint8_t code : {8, 81, 95, 110, 111, 114})
        EXPECT_TRUE(AnswerRequest(s, Request(code)).empty()) << int(code);
}

// ---- Installer lock -------------------------------------------------------------

TEST(ChargerModel, LockReplyCarriesTheLockBitAboveThePassword)
{
    // The word is the password with bit 27 on top when locked. Locked with 4321 it is 134217728 +
    // 4321 = 134222049. Since the lock has a bit of its own, password 0 can still be told from
    // unlocked.
    const struct {
        bool Locked;
        uint32_t Password;
        uint32_t Word;
    } cases[] = {
        {false, 0, 0},
        {false, 4321, 4321},
        {true, 4321, Bit(27) | 4321},
        {true, 0, Bit(27)}, // locked with password 0 still reads as locked
        {true, 65535, Bit(27) | 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Word);
        TChargerState s = Charger();
        s.Locked = c.Locked;
        s.Password = c.Password;
        // Without data bytes the lock request only asks, so the state stays as it was set.
        const TZelLinkMessage m = Only(AnswerRequest(s, Request(Brannoc::Command::InstallerLock)));
        EXPECT_EQ(m.Code, Brannoc::Reply::InstallerLock);
        ASSERT_EQ(m.DataLength, 4);
        EXPECT_EQ(static_cast<uint32_t>(UnpackValue(m.Data, m.DataLength, 4, -1)), c.Word);
    }
}

// The lock before and after one switching request. In Word, bit 27 says whether to lock or unlock
// and the rest is the password.
struct TLockCase {
    const char* Name;
    bool LockedBefore;
    uint32_t PasswordBefore;
    uint32_t Word; // the four data bytes of the request
    uint8_t Reply;
    bool LockedAfter;
    uint32_t PasswordAfter;
};

TEST(ChargerModel, LockSwitchesTakeTheRightPasswordAndRefuseAWrongOne)
{
    // While unlocked, either request is accepted: locking stores the password sent, unlocking
    // leaves the stored one. While locked, both need the password in force. Word 1235 lacks bit
    // 27, so it asks to unlock with 1235; the stored password is 1234, so the charger refuses and
    // stays locked.
    const TLockCase cases[] = {
        {"lock on stores the password", false, 0, Bit(27) | 1234, ReplyAck, true, 1234},
        {"lock on with password 0", false, 77, Bit(27), ReplyAck, true, 0},
        {"lock off with the right password", true, 1234, 1234, ReplyAck, false, 1234},
        {"lock off with a wrong password stays locked", true, 1234, 1235, ReplyNak, true, 1234},
        {"lock off with no password stays locked", true, 1234, 0, ReplyNak, true, 1234},
        {"lock off of password 0", true, 0, 0, ReplyAck, false, 0},
        {"lock off when unlocked keeps the password", false, 1234, 99, ReplyAck, false, 1234},
        {"locking again with the password in force", true, 1234, Bit(27) | 1234, ReplyAck, true, 1234},
        {"locking again with another password is refused", true, 1234, Bit(27) | 4321, ReplyNak, true, 1234},
    };
    for (const TLockCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TChargerState s = Charger();
        s.Locked = c.LockedBefore;
        s.Password = c.PasswordBefore;
        EXPECT_EQ(ReplyCode(s, LockRequest(c.Word)), c.Reply);
        EXPECT_EQ(s.Locked, c.LockedAfter);
        EXPECT_EQ(s.Password, c.PasswordAfter);
        // The status word and the lock reply tell the same.
        EXPECT_EQ((s.StatusWord() & Brannoc::LockMask) != 0, c.LockedAfter);
        // The password stays in the lock word after unlocking, so 1234 unlocked reads as plain
        // 1234.
        EXPECT_EQ(s.LockWord(), (c.LockedAfter ? Bit(27) : 0) | c.PasswordAfter);
    }
}

// ---- Setup dump and block writes ---------------------------------------------------

TEST(ChargerModel, DumpSendsTheSettingsThenEveryProgramWhole)
{
    TChargerState s = Charger();
    std::vector<Brannoc::TBlockResult> results;
    const std::vector<TZelLinkMessage> dump = AskDump(s);
    Decode(dump, &results);
    // Six settings blocks, then for each of four programs a header, a general block and ten
    // stages: 6 + 4 * 12 = 54. It is asserted because the loops below index the dump by this
    // layout.
    ASSERT_EQ(dump.size(), 6u + 4u * 12u);
    // The order matters as well as the numbers. Block 115 is the short one, with 2 bytes instead
    // of 11.
    const uint8_t settings[] = {56, 64, 65, 70, 71, 115};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(dump[i].Data[0], settings[i]);
        EXPECT_EQ(dump[i].DataLength, settings[i] == 115 ? 2 : 11);
    }
    for (size_t p = 0; p < 4; ++p) {
        SCOPED_TRACE(p + 1);
        // The index of the program's header. For program 3, p is 2 and its blocks start at 6 + 2 *
        // 12 = 30.
        const size_t first = 6 + p * 12;
        EXPECT_EQ(dump[first].DataLength, 19);
        EXPECT_EQ(results[first].Read, Brannoc::TBlockRead::Header);
        EXPECT_EQ(results[first + 1].Read, Brannoc::TBlockRead::General);
        for (size_t i = 0; i < 12; ++i) {
            // The first data byte names the program, 116 for program 1 up to 119 for program 4.
            EXPECT_EQ(dump[first + i].Data[0], 116 + p);
            EXPECT_EQ(results[first + i].Program, static_cast<int>(p + 1));
        }
        for (int stage = 0; stage < Brannoc::StageCount; ++stage) {
            // The stages follow the header and the general block, hence the 2. They arrive in
            // order of position, from 0.
            EXPECT_EQ(dump[first + 2 + static_cast<size_t>(stage)].DataLength, 14);
            EXPECT_EQ(results[first + 2 + static_cast<size_t>(stage)].StagePosition, stage);
        }
    }
}

// What decodes is what the charger holds, so the factory values fit their
// fields, and the four programs have their names.
TEST(ChargerModel, DumpDecodesToTheHeldSetup)
{
    TChargerState s = Charger(96);
    const Brannoc::TSetup decoded = Decode(AskDump(s));
    ExpectSameSetup(decoded, s.Setup);
    EXPECT_EQ(decoded.ChargePrograms[0].Name, "Lead Acid");
    EXPECT_EQ(decoded.ChargePrograms[1].Name, "AGM");
    EXPECT_EQ(decoded.ChargePrograms[2].Name, "Gel");
    EXPECT_EQ(decoded.ChargePrograms[3].Name, "Custom");
    EXPECT_EQ(decoded.ChargeProgramSelect, 1);
    // Decoding starts from an empty setup, so two empty setups would also compare equal. A bulk
    // voltage other than 0 shows that real values made the trip.
    EXPECT_NE(decoded.ChargePrograms[3].Stages[1].Voltage, 0);
}

// Program 4 written as the program writes it, each block acknowledged; the
// next dump sends the new values and leaves the rest as it was.
TEST(ChargerModel, BlockWritesChangeWhatTheNextDumpSends)
{
    TChargerState s = Charger();
    // Starts as a copy of what the charger holds, so the final comparison also covers everything
    // that was not changed.
    Brannoc::TSetup wanted = s.Setup;
    wanted.BuzzerEnable = 0;
    wanted.LowBatteryVoltageAlarmOn = 1111;
    wanted.HighBatteryTemperatureAlarmOn = 75;
    wanted.ChargeProgramSelect = 4;
    // A reference into wanted, so the edits below land in the setup that is written and compared.
    Brannoc::TChargeProgram& p4 = wanted.ChargePrograms[3];
    p4.Name = "Lithium Iron";
    p4.ProgramType = 5;
    p4.ProgramVersion = 9;
    p4.MaximumChargeTime = 40;
    p4.Stages[1].Voltage = 222;                  // bulk
    // The largest number 7 bits can hold is 127, so 120 fits but would not survive a narrower
    // field.
    p4.Stages[5].MaximumStageTime = 120;         // float, a long stage's 7 bits
    // All ten low bits set, 1023, so that a bit lost at either end of the field would show.
    p4.Stages[9].AlarmStatus = 0x3FF;            // error, the final stage

    std::vector<TZelLinkMessage> writes;
    for (uint8_t number : Brannoc::SettingsBlocks)
        writes.push_back(SettingsWrite(number, wanted));
    writes.push_back(ProgramWrite(4, Brannoc::ProgramBlock::Header, p4));
    writes.push_back(ProgramWrite(4, Brannoc::ProgramBlock::General, p4));
    for (const Brannoc::TStage& stage : Brannoc::Stages)
        writes.push_back(ProgramWrite(4, StagePart(stage.Number), p4));
    for (const TZelLinkMessage& w : writes)
        EXPECT_EQ(ReplyCode(s, w), ReplyAck) << int(w.Data[0]) << "/" << int(w.Data[1]);
    // Counts the writes the charger took, which must be all of them.
    EXPECT_EQ(s.BlockWrites, static_cast<int>(writes.size()));

    // Compares through a new dump and not through the state, so writing and sending are checked
    // together.
    ExpectSameSetup(Decode(AskDump(s)), wanted);
}

TEST(ChargerModel, OneBlockWriteChangesOnlyItsFields)
{
    TChargerState s = Charger();
    // Two changes in two different blocks, of which only block 65 is sent. If the charger took
    // more than the block's own fields, or the codec wrote more, the comparison at the end would
    // fail.
    Brannoc::TSetup other = s.Setup;
    other.HighBatteryVoltageAlarmOn = 1555;
    other.LowBatteryVoltageAlarmOn = 999; // block 64, not written
    EXPECT_EQ(ReplyCode(s, SettingsWrite(65, other)), ReplyAck);
    // Built anew from the factory setup instead of copied from the state, which has already been
    // written to by now.
    Brannoc::TSetup wanted = DefaultChargerSetup();
    wanted.HighBatteryVoltageAlarmOn = 1555;
    ExpectSameSetup(Decode(AskDump(s)), wanted);
}

// Set arranges why the write is refused, and Write builds the message from the changed setup, so
// each case can spoil its own copy.
struct TRefusalCase {
    const char* Name;
    std::function<void(TChargerState&)> Set;
    std::function<TZelLinkMessage(const Brannoc::TSetup&)> Write;
    uint8_t Reply;
};

// A block the charger will not take leaves its setup as it was.
TEST(ChargerModel, RefusedAndMalformedBlockWritesChangeNothing)
{
    // Stage number 2 of program 4, the one program these cases may otherwise write. The cases hold
    // bulk and block65 by reference, so both must be declared before the list and outlive it.
    const auto bulk = [](const Brannoc::TSetup& S) { return ProgramWrite(4, StagePart(2), S.ChargePrograms[3]); };
    const auto block65 = [](const Brannoc::TSetup& S) { return SettingsWrite(65, S); };
    // ReplyNak answers a well-formed block the charger will not take; ReplyNak2 answers one it
    // cannot make sense of, by its length or its numbers.
    const TRefusalCase cases[] = {
        {"block 65 refused on demand", [](TChargerState& s) { s.RefuseBlock = 65; }, block65, ReplyNak},
        {"program 4 refused on demand", [](TChargerState& s) { s.RefuseBlock = 119; }, bulk, ReplyNak},
        {"the bulk stage refused on demand", [](TChargerState& s) { s.RefuseProgramPart = StagePart(2); }, bulk,
            ReplyNak},
        {"under the installer lock", [](TChargerState& s) { s.Locked = true; }, block65, ReplyNak},
        {"program 1 cannot be changed", [](TChargerState&) {},
            [](const Brannoc::TSetup& S) { return ProgramWrite(1, StagePart(2), S.ChargePrograms[0]); }, ReplyNak},
        {"a stage block one byte short", [](TChargerState&) {},
            [&bulk](const Brannoc::TSetup& S) {
                TZelLinkMessage m = bulk(S);
                --m.DataLength;
                return m;
            },
            ReplyNak2},
        {"a header of 18 bytes", [](TChargerState&) {},
            [](const Brannoc::TSetup& S) {
                TZelLinkMessage m = ProgramWrite(4, Brannoc::ProgramBlock::Header, S.ChargePrograms[3]);
                // A header has 19 bytes, so this leaves the 18 of the case's name.
                --m.DataLength;
                return m;
            },
            ReplyNak2},
        {"a settings block one byte long", [](TChargerState&) {},
            [&block65](const Brannoc::TSetup& S) {
                TZelLinkMessage m = block65(S);
                // Leaves only the block's number and none of its values.
                m.DataLength = 1;
                return m;
            },
            ReplyNak2},
        {"no such block", [](TChargerState&) {},
            [&block65](const Brannoc::TSetup& S) {
                TZelLinkMessage m = block65(S);
                // 66 is not among the settings blocks 56, 64, 65, 70, 71 and 115.
                m.Data[0] = 66;
                return m;
            },
            ReplyNak2},
        {"no such stage", [](TChargerState&) {},
            [&bulk](const Brannoc::TSetup& S) {
                TZelLinkMessage m = bulk(S);
                // Stage numbers have gaps: 5 is not one, while 9 is. This is why number and
                // position are kept apart.
                m.Data[1] = StagePart(5);
                return m;
            },
            ReplyNak2},
    };
    for (const TRefusalCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TChargerState s = Charger();
        c.Set(s);
        // Every block the cases write holds a value changed here, so one that was taken in spite
        // of the refusal would show in the comparison below.
        Brannoc::TSetup changed = s.Setup;
        changed.HighBatteryVoltageAlarmOn = 1600;
        for (Brannoc::TChargeProgram& p : changed.ChargePrograms)
            p.Stages[1].Voltage = 99;
        EXPECT_EQ(ReplyCode(s, c.Write(changed)), c.Reply);
        // A refused write is not counted either.
        EXPECT_EQ(s.BlockWrites, 0);
        ExpectSameSetup(s.Setup, DefaultChargerSetup());
    }
}

TEST(ChargerModel, RefusalOnDemandLeavesTheOtherBlocksTaken)
{
    TChargerState s = Charger();
    // The refusal holds for block 65 alone; the writes to 56 and 64 around it must still go
    // through.
    s.RefuseBlock = 65;
    Brannoc::TSetup changed = s.Setup;
    changed.BuzzerEnable = 0;
    changed.LowBatteryVoltageAlarmOn = 1000;
    changed.HighBatteryVoltageAlarmOn = 1600;
    EXPECT_EQ(ReplyCode(s, SettingsWrite(56, changed)), ReplyAck);
    EXPECT_EQ(ReplyCode(s, SettingsWrite(64, changed)), ReplyAck);
    EXPECT_EQ(ReplyCode(s, SettingsWrite(65, changed)), ReplyNak);
    const Brannoc::TSetup decoded = Decode(AskDump(s));
    EXPECT_EQ(decoded.BuzzerEnable, 0);
    EXPECT_EQ(decoded.LowBatteryVoltageAlarmOn, 1000);
    // The refused value 1600 must not appear; the factory value is still there.
    EXPECT_EQ(decoded.HighBatteryVoltageAlarmOn, DefaultChargerSetup().HighBatteryVoltageAlarmOn);
}

// A charger that leaves one stage of program 4 out: everything else arrives,
// but that program is never whole.
TEST(ChargerModel, WithheldStageIsLeftOutOfTheDump)
{
    TChargerState s = Charger();
    // A stage number, not a position. With no program chosen, the stage goes missing from program
    // 4.
    s.WithheldStage = 9; // pulse
    std::vector<Brannoc::TBlockResult> results;
    const std::vector<TZelLinkMessage> dump = AskDump(s);
    Decode(dump, &results);
    EXPECT_EQ(dump.size(), 6u + 4u * 12u - 1u);
    // Results report positions, so the number has to be converted before looking for it.
    const int pulse = Brannoc::StagePosition(9);
    std::set<int> program4Stages;
    int program1Stages = 0;
    for (const Brannoc::TBlockResult& r : results) {
        // Settings, header and general blocks have no stage to count.
        if (r.Read != Brannoc::TBlockRead::Stage)
            continue;
        if (r.Program == 4)
            program4Stages.insert(r.StagePosition);
        if (r.Program == 1)
            ++program1Stages;
    }
    // Nine different positions without the pulse stage mean that just that one of the ten is gone.
    EXPECT_EQ(program4Stages.size(), 9u);
    EXPECT_EQ(program4Stages.count(pulse), 0u);
    EXPECT_EQ(program1Stages, 10);

    // The gap moves to program 1 instead of adding a second one, so the dump stays at 53 messages.
    s.WithheldProgram = 1;
    EXPECT_EQ(AskDump(s).size(), 6u + 4u * 12u - 1u);
}

// ---- On the bus ------------------------------------------------------------------

TEST(ChargerModel, BusTakesChargersOfTheFourTypesOnly)
{
    TSimBus bus;
    for (uint8_t type : {90, 91, 96, 97}) {
        // The type doubles as the address, which gives each charger an address of its own and lets
        // the last check find one at 90.
        TSimDevice& d = bus.AddDevice(EKind::Charger, type, type, 105);
        EXPECT_EQ(d.Kind(), EKind::Charger);
        EXPECT_EQ(d.As<TChargerState>().State().DeviceType, type);
    }
    // Mostly the direct neighbours of the valid types, where a check by range instead of by list
    // would slip.
    for (uint8_t type : {89, 92, 95, 98, 4, 33})
        EXPECT_THROW(bus.AddDevice(EKind::Charger, 9, type, 105), std::invalid_argument) << int(type);
    // Asking for a device as a kind it is not throws instead of returning a wrong state.
    EXPECT_THROW(bus.Device(90)->As<TInverterState>(), std::logic_error);
}

// Over the pseudo-terminal the whole dump arrives and decodes, a block write
// is taken, and the shared faults strike a single block by its number.
TEST(ChargerModel, DumpAndBlockWritesCrossTheBus)
{
    TSimBus bus;
    TSimCharger& charger = bus.AddDevice(EKind::Charger, 4, 97, 105).As<TChargerState>();
    // Pages sent in between would mix with the messages counted below.
    charger.SetSpontaneousPeriod(0ms);
    // Strikes one time, and only a request under this code whose block is 64. The bare request for
    // the dump uses the same code and passes untouched.
    charger.AddFault({EFault::NegativeReply, Brannoc::Command::SetupBlock, 64, 1});
    bus.Start(TSimBus::Fast);
    TSimClient client(bus.SlavePath());

    const std::vector<TZelLinkMessage> dump = Exchange(client, Request(113), 54);
    // Asserted, since a dump cut short would otherwise fail once for every missing setting.
    ASSERT_EQ(dump.size(), 54u);
    ExpectSameSetup(Decode(dump), charger.State().Setup);

    Brannoc::TSetup changed = charger.State().Setup;
    changed.LowBatteryVoltageAlarmOff = 1300;
    // The same write is sent twice. The first meets the fault and must leave the state unchanged;
    // the fault is then used up, so the second is taken.
    EXPECT_EQ(ExchangeOne(client, SettingsWrite(64, changed)).Code, ReplyNak);
    EXPECT_EQ(charger.State().Setup.LowBatteryVoltageAlarmOff, DefaultChargerSetup().LowBatteryVoltageAlarmOff);
    EXPECT_EQ(ExchangeOne(client, SettingsWrite(64, changed)).Code, ReplyAck);
    EXPECT_EQ(charger.State().Setup.LowBatteryVoltageAlarmOff, 1300);
}
