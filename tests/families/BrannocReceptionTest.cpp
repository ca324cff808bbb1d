/*
 * Feeds single replies and whole dumps to the charger interface and checks what it stores, which
 * received flags it raises and what it counts as an error. Feed is true for a reply that was
 * accepted, even one that changed nothing, and false for one that was rejected and counted. Tables
 * of cases often run on one device, so a case also has to overwrite what the one before left;
 * Renew gives a new device where the state must start empty. Flags and values live apart:
 * ResetData lowers flags, though not the password's, and leaves the values.
 */
#include "BrannocFixture.h"

#include "common/SettingsFile.h"
#include "link/ZelLinkCommon.h"

#include <algorithm>

using namespace Brannoc;

namespace {

// The top bit of the 28 that four data bytes of 7 bits can carry. The temperature reply uses it as
// its sign, the lock reply as the lock.
constexpr uint32_t Bit27 = 1u << 27;

struct MeasurementCase {
    const char* What;
    TZelLinkMessage Reply;
    int32_t Stored;
    int32_t BrannocTest::TState::*Member;
};

} // namespace

// The divisor depends on the reply: 100 for voltage, current and temperature, 1000 for the
// percentage, and none for the charge stage and reply 106. A half goes away from zero: 13850 gives
// 139, and 950 with the sign bit gives -10.
TEST_F(BrannocTest, MeasurementsStoreTheirNumberScaledAndRoundedHalfAway)
{
    using S = TState;
    // In the first case byte 0 is the flag byte and the others carry 7 bits each, highest first:
    // 107 * 128 + 116 = 13812, stored as 138.
    const MeasurementCase cases[] = {
        {"the worked voltage bytes (13812)", Msg(Reply::DCOutVoltage, {0, 0, 0, 107, 116}), 138, &S::DCOutVoltage},
        {"voltage half up", Flagged(Reply::DCOutVoltage, 13850), 139, &S::DCOutVoltage},
        {"voltage just below half", Flagged(Reply::DCOutVoltage, 13849), 138, &S::DCOutVoltage},
        {"current", Flagged(Reply::DCOutCurrent, 2550), 26, &S::DCOutCurrent},
        {"current percent", Flagged(Reply::DCOutCurrentPercent, 87500), 88, &S::DCOutCurrentPercent},
        {"current percent below half", Flagged(Reply::DCOutCurrentPercent, 87499), 87, &S::DCOutCurrentPercent},
        {"temperature 976 negative", Flagged(Reply::BatteryTemperature, Bit27 | 976), -10,
            &S::ChargerBatteryTemperature},
        {"temperature 950 negative rounds away", Flagged(Reply::BatteryTemperature, Bit27 | 950), -10,
            &S::ChargerBatteryTemperature},
        {"temperature 2549 positive", Flagged(Reply::BatteryTemperature, 2549), 25, &S::ChargerBatteryTemperature},
        {"charge stage", Number4(Reply::ChargeStage, 8), 8, &S::ChargeStage},
        {"reply 106", Number4(Reply::Reply106, 0x0FFFFFFF), 0x0FFFFFFF, &S::Reply106Value},
    };
    for (const MeasurementCase& c : cases) {
        ASSERT_TRUE(Feed(c.Reply)) << c.What;
        EXPECT_EQ(State().*c.Member, c.Stored) << c.What;
        EXPECT_TRUE(Charger->Received(c.Reply.Code)) << c.What;
    }
    EXPECT_EQ(Charger->ErrorCount(), 0);
}

// A flag byte other than 0: nothing is stored, nothing counts as received,
// and it is no error.
TEST_F(BrannocTest, AFlaggedReplyWithItsFlagByteSetChangesNothing)
{
    // Stores 138 first, so that the checks at the end can tell an untouched value from one set
    // back to 0.
    ASSERT_TRUE(Feed(Msg(Reply::DCOutVoltage, {0, 0, 0, 107, 116})));
    for (uint8_t code : {Reply::DCOutVoltage, Reply::DCOutCurrent, Reply::DCOutCurrentPercent, Reply::Reply31,
             Reply::Reply47, Reply::BatteryTemperature}) {
        // Lowers the flag that the reply above raised, without touching the stored 138.
        Charger->ResetData();
        // The lowest bit, the highest and all seven, so a check of one single bit would not pass.
        // If the flag byte were ignored, 55555 would be stored as a voltage of 556.
        for (uint8_t flagByte : {1, 0x40, 0x7F}) {
            EXPECT_TRUE(Feed(Flagged(code, 55555, flagByte))) << int(code);
            EXPECT_FALSE(Charger->Received(code)) << int(code) << " flag byte " << int(flagByte);
        }
    }
    ASSERT_TRUE(Feed(Msg(Reply::DCOutVoltage, {1, 0, 0, 107, 117})));
    EXPECT_EQ(State().DCOutVoltage, 138);
    EXPECT_EQ(State().DCOutCurrent, 0);
    EXPECT_EQ(State().ChargerBatteryTemperature, 0);
    EXPECT_EQ(Charger->ErrorCount(), 0);
}

// Bits 0 and 1 give the switch position, and bit 1 wins. In the power bar, bit 9 turns all five
// LEDs red over the green bits. The first and last charge LEDs have a flashing bit (16, 20) that
// wins over their on bit (17, 21), the middle two have an on bit each (18, 19), and bit 22 makes
// all four flash over the rest.
TEST_F(BrannocTest, TheLedWordGivesTheSwitchAndBothLedBars)
{
    using namespace FrontPanel::Led;
    struct Case {
        const char* What;
        uint32_t Word;
        int32_t Switch;
        std::array<int32_t, 5> PowerBar;
        std::array<int32_t, 4> ChargeStatus;
    };
    const Case cases[] = {
        {"nothing", 0, 0, {Off, Off, Off, Off, Off}, {Off, Off, Off, Off}},
        {"switch I", 1u << 0, 1, {Off, Off, Off, Off, Off}, {Off, Off, Off, Off}},
        {"switch II", 1u << 1, 2, {Off, Off, Off, Off, Off}, {Off, Off, Off, Off}},
        {"switch bits 0 and 1", 3, 2, {Off, Off, Off, Off, Off}, {Off, Off, Off, Off}},
        {"power bar 5 % and 75 %", (1u << 4) | (1u << 7), 0, {Green, Off, Off, Green, Off}, {Off, Off, Off, Off}},
        {"power bar 100 %", 1u << 8, 0, {Off, Off, Off, Off, Green}, {Off, Off, Off, Off}},
        {"all red over green bits", (1u << 9) | (1u << 4) | (1u << 6), 0, {Red, Red, Red, Red, Red},
            {Off, Off, Off, Off}},
        {"charge 0 % flashing", 1u << 16, 0, {Off, Off, Off, Off, Off}, {FlashingGreen, Off, Off, Off}},
        {"charge 0 % on", 1u << 17, 0, {Off, Off, Off, Off, Off}, {Green, Off, Off, Off}},
        {"charge 0 % flashing wins", (1u << 16) | (1u << 17), 0, {Off, Off, Off, Off, Off},
            {FlashingGreen, Off, Off, Off}},
        {"charge 50 % and 80 %", (1u << 18) | (1u << 19), 0, {Off, Off, Off, Off, Off}, {Off, Green, Green, Off}},
        {"charge 100 % flashing", 1u << 20, 0, {Off, Off, Off, Off, Off}, {Off, Off, Off, FlashingGreen}},
        {"charge 100 % on", 1u << 21, 0, {Off, Off, Off, Off, Off}, {Off, Off, Off, Green}},
        {"charge 100 % flashing wins", (1u << 20) | (1u << 21), 0, {Off, Off, Off, Off, Off},
            {Off, Off, Off, FlashingGreen}},
        {"all charge flashing over on bits", (1u << 22) | (1u << 17) | (1u << 21), 0, {Off, Off, Off, Off, Off},
            {FlashingGreen, FlashingGreen, FlashingGreen, FlashingGreen}},
        {"everything", 0x0FFFFFFF, 2, {Red, Red, Red, Red, Red},
            {FlashingGreen, FlashingGreen, FlashingGreen, FlashingGreen}},
    };
    for (const Case& c : cases) {
        // One device takes all the words in turn, so LEDs lit by one case must go off with the
        // next: after the red bar, the charge cases expect the bar to be off.
        ASSERT_TRUE(Feed(Number4(Reply::LedWord, c.Word))) << c.What;
        EXPECT_EQ(State().PowerSwitchPosition, c.Switch) << c.What;
        EXPECT_EQ(State().PowerBarLeds, c.PowerBar) << c.What;
        EXPECT_EQ(State().ChargeStatusLeds, c.ChargeStatus) << c.What;
    }
    EXPECT_FALSE(Charger->Received(Reply::LedWord)); // it raises no flag
}

// Each bit sets its own item and no other.
TEST_F(BrannocTest, EachStatusWordBitSetsItsItemAlone)
{
    struct Case {
        int Bit;
        bool TState::*Member;
    };
    // Bit 27 sets the same InstallerLock field as the lock reply, so the reply that came last
    // decides it.
    const Case cases[] = {{0, &TState::NormalMode}, {1, &TState::ForcedFloatMode}, {4, &TState::ErrorMode},
        {5, &TState::StandbyMode}, {10, &TState::AlarmContactTriggered}, {14, &TState::FanRunning},
        {19, &TState::ExternalProgrammingEnabled}, {27, &TState::InstallerLock}};
    for (const Case& c : cases) {
        ASSERT_TRUE(Feed(Number4(Reply::StatusWord, 1u << c.Bit))) << c.Bit;
        EXPECT_TRUE(Charger->Received(Reply::StatusWord));
        // From the second round on, the word before had the other bits set, so this also shows
        // items going back to false.
        for (const Case& other : cases)
            EXPECT_EQ(State().*other.Member, other.Bit == c.Bit) << "bit " << c.Bit << " sets bit " << other.Bit;
        // The reverse word, with all 28 bits but this one. The mask drops the upper four bits,
        // which four data bytes of 7 bits cannot carry.
        ASSERT_TRUE(Feed(Number4(Reply::StatusWord, ~(1u << c.Bit) & 0x0FFFFFFF)));
        EXPECT_FALSE(State().*c.Member) << c.Bit;
    }
}

TEST_F(BrannocTest, ExternalAlarmsFollowBitsZeroToSeven)
{
    // Bits 0, 2 and 7 are set. Bit 8 lies past the eight alarms and must change none of them.
    ASSERT_TRUE(Feed(Number4(Reply::ExternalAlarms, 0b10000101 | (1u << 8))));
    const std::array<bool, 8> expected = {true, false, true, false, false, false, false, true};
    EXPECT_EQ(State().ExternalAlarms, expected);
    EXPECT_TRUE(Charger->Received(Reply::ExternalAlarms));
}

// Bit 27 is the lock itself; the bits below it are the password, so that a
// lock over password 0 still reads as locked.
TEST_F(BrannocTest, TheLockReplyTakesTheLockFromBit27AndThePasswordFromBelow)
{
    struct Case {
        uint32_t Number;
        bool Locked;
        int32_t Password;
    };
    // 0x0FFFFFFF without bit 27 leaves 0x07FFFFFF, the highest password. 1234 with and without bit
    // 27 shows that the password is stored whether or not the lock is on.
    const Case cases[] = {{Bit27 | 1234, true, 1234}, {Bit27, true, 0}, {1234, false, 1234}, {0, false, 0},
        {0x0FFFFFFF, true, 0x07FFFFFF}};
    for (const Case& c : cases) {
        ASSERT_TRUE(Feed(Number4(Reply::InstallerLock, c.Number))) << c.Number;
        EXPECT_EQ(State().InstallerLock, c.Locked) << c.Number;
        EXPECT_EQ(State().InstallerLockPassword, c.Password) << c.Number;
        EXPECT_TRUE(Charger->Received(PasswordReceived));
    }
}

TEST_F(BrannocTest, IdentificationRepliesFillTheIdRecord)
{
    // Spaces in device code stand before and after the text; GetDeviceName must drop them and turn
    // the codes back into display text. The 7 letters start at index 3, so the reply must have
    // room for at least 10.
    std::vector<uint8_t> name(NameReplyLength, DisplayToDeviceChar(U' '));
    const std::string codes = DisplayToDeviceText("Charger");
    std::copy(codes.begin(), codes.end(), name.begin() + 3);
    ASSERT_TRUE(Feed(NameReply(name)));
    ASSERT_TRUE(Feed(Number4(Reply::SerialNumber, 1234567)));
    ASSERT_TRUE(Feed(ValueReply(Reply::Revision, 12, 2)));
    // 214 needs both bytes: 1 * 128 + 86.
    ASSERT_TRUE(Feed(ValueReply(Reply::Identification, 214, 2)));
    EXPECT_EQ(Charger->GetDeviceName(), "Charger");
    EXPECT_EQ(State().Id.SerialNumber, 1234567);
    EXPECT_EQ(Charger->Revision(), 12);
    EXPECT_EQ(Charger->Version(), 214);
    for (int flag : {DeviceNameReceived, SerialNumberReceived, RevisionReceived, IdReceived})
        EXPECT_TRUE(Charger->Received(flag)) << flag;
}

// A reply of the wrong length is rejected and counted; nothing of it is
// stored and its flag stays down.
TEST_F(BrannocTest, RepliesOfTheWrongLengthAreReceptionErrors)
{
    // The cut blocks start as valid ones, so their length is the one thing wrong with them. Each
    // message holds its own copy, so data can be written again at once.
    TMessageData data{};
    const TSetup setup = SampleSetup();
    const size_t header = WriteProgramBlock(1, ProgramBlock::Header, setup.ChargePrograms[0], data);
    ASSERT_EQ(header, 19u);
    const TZelLinkMessage shortHeader = SetupReply(data, 18);
    WriteProgramBlock(4, ProgramBlock::General, setup.ChargePrograms[3], data);
    const TZelLinkMessage shortGeneral = SetupReply(data, 13);
    const TZelLinkMessage longGeneral = SetupReply(data, 15);
    WriteProgramBlock(4, 4 /* bulk */, setup.ChargePrograms[3], data);
    const TZelLinkMessage shortStage = SetupReply(data, 13);

    struct Case {
        const char* What;
        TZelLinkMessage Reply;
    };
    const Case cases[] = {
        {"voltage in 4 bytes", Msg(Reply::DCOutVoltage, {0, 0, 107, 116})},
        {"temperature in 6 bytes", Msg(Reply::BatteryTemperature, {0, 0, 0, 0, 107, 116})},
        {"charge stage in 3 bytes", ValueReply(Reply::ChargeStage, 8, 3)},
        {"status word in 5 bytes", ValueReply(Reply::StatusWord, 1, 5)},
        {"lock in 2 bytes", ValueReply(Reply::InstallerLock, 1, 2)},
        {"revision in 4 bytes", ValueReply(Reply::Revision, 1, 4)},
        {"version in 1 byte", ValueReply(Reply::Identification, 1, 1)},
        {"name in 15 bytes", NameReply(std::vector<uint8_t>(15, 'A'))},
        {"header in 18 bytes", shortHeader},
        {"general in 13 bytes", shortGeneral},
        {"general in 15 bytes", longGeneral},
        {"stage in 13 bytes", shortStage},
    };
    int errors = 0;
    for (const Case& c : cases) {
        EXPECT_FALSE(Feed(c.Reply)) << c.What;
        EXPECT_EQ(Charger->ErrorCount(), ++errors) << c.What;
        // For the setup replies this code is 113, while their flags go by block and program; those
        // are checked after the loop.
        EXPECT_FALSE(Charger->Received(c.Reply.Code)) << c.What;
    }
    EXPECT_EQ(State().DCOutVoltage, 0);
    EXPECT_EQ(State().ChargeStage, 0);
    EXPECT_EQ(Charger->GetDeviceName(), "");
    // The blocks above carry values other than 0, e.g. 203 as the positive compensation of program
    // 4, so 0 here shows that nothing of them was stored.
    for (const TChargeProgram& program : State().ReceivedSetup.ChargePrograms) {
        EXPECT_FALSE(program.HeaderReceived);
        EXPECT_FALSE(program.GeneralReceived);
        EXPECT_EQ(program.Name, "");
        EXPECT_EQ(program.MaximumAllowedPositiveCompensation, 0);
    }
    EXPECT_FALSE(State().ReceivedSetup.ChargePrograms[3].Stages[1].Received);
    EXPECT_EQ(State().ReceivedSetup.ChargePrograms[3].Stages[1].Voltage, 0);
}

// The first message decides the type, even when its code means nothing to the interface, so each
// case needs a new device. Types without a model, 92 and 33, are accepted and kept as well, with a
// voltage of -1 and an empty name.
TEST_F(BrannocTest, TheModelFollowsTheFirstTypeCode)
{
    struct Case {
        uint8_t Type;
        int32_t Nominal;
        const char* Name;
    };
    const Case cases[] = {{90, 12, "Brannoc 12/25"}, {91, 24, "Brannoc 24/12"}, {96, 12, "Brannoc 12/50"},
        {97, 24, "Brannoc 24/25"}, {92, -1, ""}, {33, -1, ""}};
    for (const Case& c : cases) {
        Renew();
        EXPECT_EQ(Charger->GetName(), "") << int(c.Type); // no type code yet
        ASSERT_TRUE(Feed(Msg(99, {}, c.Type))) << int(c.Type); // a code with nothing for us
        EXPECT_EQ(State().NominalBatteryVoltage, c.Nominal) << int(c.Type);
        EXPECT_EQ(Charger->GetName(), c.Name) << int(c.Type);
        // From now on the type is fixed.
        EXPECT_FALSE(Feed(Msg(99, {}, c.Type == 91 ? 90 : 91)));
        // The message from another type was rejected and counted, and the first type stays.
        EXPECT_EQ(State().TypeCode, c.Type);
        EXPECT_EQ(Charger->ErrorCount(), 1);
        // A name that was set goes before the model name, also for a type without a model.
        ASSERT_TRUE(Charger->SetName("Shed"));
        EXPECT_EQ(Charger->GetName(), "Shed");
    }
    EXPECT_EQ(Charger->GetDescription(), "Battery Charger");
}

// The model names shown without a name from the supported-device list are
// the ones the default settings file lists for the same codes.
TEST_F(BrannocTest, ModelNamesAreThoseOfTheDefaultSettingsFile)
{
    // The loop goes over Models, so a model added or renamed there needs the same name in the
    // settings file under its type code, e.g. Device ID 90.
    const TSettingsLines supported = LoadSettingsSection(QUARNEL_DEFAULT_SETTINGS, "Supported Devices");
    for (const TFamilyModel& model : Models)
        EXPECT_EQ(SettingsValue(supported, "Device ID " + std::to_string(model.TypeCode)), model.Name)
            << int(model.TypeCode);
}

// The dump fills ReceivedSetup; programs 1 to 3 are complete with their
// header alone, program 4 needs its header, general block and ten stages.
TEST_F(BrannocTest, TheDumpFillsTheSetupAndCompletesItsPrograms)
{
    const TSetup sample = SampleSetup();
    for (const TZelLinkMessage& m : Dump(sample))
        ASSERT_TRUE(Feed(m));
    ExpectSameValues(State().ReceivedSetup, [&] {
        TSetup expected = sample;
        expected.SetupLock = 0; // neither sent nor received
        return expected;
    }());
    // Program p has the flag ProgramComplete1 + p - 1, so the flags of the four programs must stay
    // consecutive.
    for (int flag : std::initializer_list<int>{Block56Received, Block64Received, Block65Received, Block70Received,
             Block71Received, Block115Received, ProgramComplete1, ProgramComplete1 + 1, ProgramComplete1 + 2,
             ProgramComplete1 + 3})
        EXPECT_TRUE(Charger->Received(flag)) << flag;
}

// The four headers complete programs 1 to 3, while program 4 still waits for eleven blocks: its
// general block and ten stages.
TEST_F(BrannocTest, ProgramsOneToThreeNeedTheirHeaderAndProgramFourEveryPart)
{
    const TSetup sample = SampleSetup();
    TMessageData data{};
    // Headers alone.
    for (int p = 1; p <= ProgramCount; ++p)
        ASSERT_TRUE(Feed(SetupReply(data, WriteProgramBlock(p, ProgramBlock::Header,
                                              sample.ChargePrograms[static_cast<size_t>(p - 1)], data))));
    for (int p = 1; p <= 3; ++p)
        EXPECT_TRUE(Charger->Received(ProgramComplete1 + p - 1)) << p;
    EXPECT_FALSE(Charger->Received(ProgramComplete1 + 3));

    // Program 4's general block and stages one by one: complete with the last.
    const TChargeProgram& four = sample.ChargePrograms[3];
    ASSERT_TRUE(Feed(SetupReply(data, WriteProgramBlock(4, ProgramBlock::General, four, data))));
    for (int i = 0; i < StageCount; ++i) {
        // Checked before each stage, so a flag that is raised too early names the stage it did not
        // wait for.
        EXPECT_FALSE(Charger->Received(ProgramComplete1 + 3)) << "before " << Stages[i].Key;
        const uint8_t part = static_cast<uint8_t>(Stages[i].Number + ProgramBlock::StageOffset);
        ASSERT_TRUE(Feed(SetupReply(data, WriteProgramBlock(4, part, four, data))));
    }
    EXPECT_TRUE(Charger->Received(ProgramComplete1 + 3));
}

// Blocks it does not know are accepted and change nothing.
TEST_F(BrannocTest, UnknownSetupBlocksAndProgramPartsAreAcceptedAndIgnored)
{
    // Unknown blocks are accepted at whatever length they come, unlike a known block, where a
    // wrong length is an error.
    EXPECT_TRUE(Feed(Msg(Reply::SetupBlock, {57, 1, 2, 3})));
    EXPECT_TRUE(Feed(Msg(Reply::SetupBlock, {119, 7, 1, 2, 3}))); // part 7: stage 5, which no program has
    EXPECT_TRUE(Feed(Msg(Reply::SetupBlock, {119, 18, 1, 2, 3})));
    EXPECT_TRUE(Feed(Msg(Reply::SetupBlock, {120, 0, 1, 2, 3}))); // no program 5
    // No data at all, so there is not even a block number to read.
    EXPECT_TRUE(Feed(Msg(Reply::SetupBlock, {})));
    EXPECT_EQ(Charger->ErrorCount(), 0);
    EXPECT_FALSE(Charger->Received(57));
    for (const TChargeStage& stage : State().ReceivedSetup.ChargePrograms[3].Stages)
        EXPECT_FALSE(stage.Received);
}

TEST_F(BrannocTest, CompletenessNeedsEveryListedReplyAndResetClearsThem)
{
    const std::vector<TZelLinkMessage> all = EveryNeededReply();
    // Each round leaves out one reply and starts on a new device, so a flag from an earlier round
    // cannot stand in for the missing one.
    for (size_t left = 0; left < all.size(); ++left) {
        Renew();
        for (size_t i = 0; i < all.size(); ++i) {
            if (i != left) {
                ASSERT_TRUE(Feed(all[i]));
            }
        }
        // A missing settings block or reply spoils it; a missing program part
        // of programs 1 to 3 other than the header does not.
        const TZelLinkMessage& m = all[left];
        // The code is tested first, as data byte 0 is a block number just in setup replies.
        // LastProgram is outside the range because program 4 needs all its parts: without part 1
        // of block 119 the charger is not complete.
        const bool optional = m.Code == Reply::SetupBlock && m.Data[0] >= Block::FirstProgram &&
            m.Data[0] < Block::LastProgram && m.Data[1] != ProgramBlock::Header;
        EXPECT_EQ(Charger->IsComplete(), optional) << "without reply " << int(m.Code) << " " << int(m.Data[0]) << "/"
                                                   << int(m.Data[1]);
    }
    Renew();
    for (const TZelLinkMessage& m : all)
        ASSERT_TRUE(Feed(m));
    // These three are not needed for completeness, as the dump and replies above do without them.
    // They raise flags for the reset to act on.
    ASSERT_TRUE(Feed(Number4(Reply::Reply112, 1)));
    ASSERT_TRUE(Feed(Number4(Reply::ExternalAlarms, 1)));
    ASSERT_TRUE(Feed(Number4(Reply::InstallerLock, 1)));
    EXPECT_TRUE(Charger->IsComplete());
    EXPECT_TRUE(Charger->ResetData());
    EXPECT_FALSE(Charger->IsComplete());
    for (int flag : std::initializer_list<int>{DCOutVoltageReceived, Reply31Received, StatusWordReceived,
             Block56Received, ProgramComplete1, ProgramComplete1 + 3, IdReceived, Reply112Received,
             ExternalAlarmsReceived})
        EXPECT_FALSE(Charger->Received(flag)) << flag;
    // Unlike the flags above, the password flag stays up through a reset.
    EXPECT_TRUE(Charger->Received(PasswordReceived));
    EXPECT_EQ(State().DCOutVoltage, 10); // values stay
}

// The millisecond counter wraps: a minute without errors still forgives
// one, and a device heard just before the wrap is connected just after it.
TEST_F(BrannocTest, TickDifferencesSurviveTheCounterWrapping)
{
    // About 30 s before the 32-bit counter turns over. The clock is set before Renew, so the new
    // device starts at this time.
    Now = 0xFFFFFFFFu - 30000;
    Renew();
    EXPECT_FALSE(Feed(Msg(Reply::DCOutVoltage, {0, 1})));
    EXPECT_FALSE(Feed(Msg(Reply::DCOutVoltage, {0, 1})));
    ASSERT_EQ(Charger->ErrorCount(), 2);
    // The counter now reads 30000, less than before, but the unsigned difference is still 60001.
    // The next accepted reply takes the error count from 2 to 1, not to 0.
    Now += 60001; // past the wrap
    EXPECT_TRUE(Feed(Flagged(Reply::DCOutVoltage, 100)));
    EXPECT_EQ(Charger->ErrorCount(), 1);
    Now = 0xFFFFFFFFu - 500;
    EXPECT_TRUE(Feed(Flagged(Reply::DCOutVoltage, 100)));
    // The counter now reads 999, and 1500 ms after the last reply the device still counts as
    // connected. At 2500 ms it no longer does.
    Now += 1500;
    EXPECT_TRUE(Charger->IsConnected());
    Now += 1000;
    EXPECT_FALSE(Charger->IsConnected());
}
