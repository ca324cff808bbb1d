/*
 * Checks how a TSetup is packed into settings and program blocks and unpacked again. Hand-worked
 * cases fix the exact bytes for each layout; the same cases are then read back and rewritten,
 * which proves the reader agrees with the writer. Further tests run a sample setup through the
 * blocks, push values beyond their field widths and follow a program name through the device
 * character set. Write picks the right block writer from the block number, and Bytes cuts the
 * message to the written length before it is compared.
 */
#include "BrannocFixture.h"

#include "link/ZelLinkCommon.h"

#include <functional>

using namespace Brannoc;

namespace {

// Length must not exceed the size of the message, as it is not checked here. The cast gives the
// iterator a signed offset.
std::vector<uint8_t> Bytes(const TMessageData& Data, size_t Length)
{
    return {Data.begin(), Data.begin() + static_cast<long>(Length)};
}

// The program parts in the order a program is sent: header, general, the
// stages in the order of the stage table.
std::vector<uint8_t> ProgramParts()
{
    // A stage's part number is its table number shifted by StageOffset, past the header and
    // general parts; BULK comes out as part 4 and ERROR as part 17.
    std::vector<uint8_t> parts = {ProgramBlock::Header, ProgramBlock::General};
    for (const TStage& stage : Stages)
        parts.push_back(static_cast<uint8_t>(stage.Number + ProgramBlock::StageOffset));
    return parts;
}

// One layout: Set fills the fields, Number and Part choose the block, and Bytes is the complete
// message, starting with the block number and, for program blocks, the part.
struct LayoutCase {
    const char* What;
    std::function<void(TSetup&)> Set; // the fields, on an empty setup
    uint8_t Number;
    uint8_t Part; // program blocks only
    std::vector<uint8_t> Bytes;
};

// Finds the stage by key in the table and returns the entry at the same index in program 4, which
// is why the stage cases below use block 119. An unknown key throws, so a misspelt one fails the
// test and does not fill some other stage.
TChargeStage& StageOf(TSetup& S, const char* Key)
{
    for (int i = 0; i < StageCount; ++i)
        if (std::string(Key) == Stages[i].Key)
            return S.ChargePrograms[3].Stages[static_cast<size_t>(i)];
    throw std::logic_error(Key);
}

// Worked by hand: the fields' bits one after another, cut into 7-bit groups.
const LayoutCase LayoutCases[] = {
    {"buzzer and AC fail: 000000 1 0 101101",
        [](TSetup& s) {
            // Fourteen bits make two groups: 0000001 is 1, holding the buzzer in its lowest bit,
            // and 0101101 is 45.
            s.BuzzerEnable = 1;
            s.ACFailMemoryTime = 45;
        },
        56, 0, {56, 1, 45, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"low voltage alarm",
        [](TSetup& s) {
            s.LowBatteryVoltageAlarmEnable = 1;
            s.LowBatteryVoltageAlarmContact = 10;
            s.LowBatteryVoltageAlarmOn = 1;
            // All fourteen bits set fill two groups, 127 and 127, while the 1 before it takes 0
            // and 1. The enable is the bit worth 32 in the group ahead of the contact.
            s.LowBatteryVoltageAlarmOff = 0x3FFF;
            s.LowBatteryVoltageAlarmOnDelay = 33;
        },
        64, 0, {64, 32, 10, 0, 1, 127, 127, 33, 0, 0, 0}},
    {"high voltage alarm in the same places",
        [](TSetup& s) {
            s.HighBatteryVoltageAlarmEnable = 1;
            s.HighBatteryVoltageAlarmContact = 10;
            s.HighBatteryVoltageAlarmOn = 1;
            s.HighBatteryVoltageAlarmOff = 0x3FFF;
            s.HighBatteryVoltageAlarmOnDelay = 33;
        },
        65, 0, {65, 32, 10, 0, 1, 127, 127, 33, 0, 0, 0}},
    {"low temperature alarm",
        [](TSetup& s) {
            s.LowBatteryTemperatureAlarmEnable = 1;
            s.LowBatteryTemperatureAlarmContact = 5;
            // 8193 is 64 * 128 + 1, so its two groups are 64 and 1; a swap of the upper and lower
            // group would show.
            s.LowBatteryTemperatureAlarmOn = 8193;
        },
        70, 0, {70, 32, 5, 64, 1, 0, 0, 0, 0, 0, 0}},
    {"high temperature alarm in the same places",
        [](TSetup& s) {
            s.HighBatteryTemperatureAlarmEnable = 1;
            s.HighBatteryTemperatureAlarmContact = 5;
            s.HighBatteryTemperatureAlarmOn = 8193;
        },
        71, 0, {71, 32, 5, 64, 1, 0, 0, 0, 0, 0, 0}},
    {"program select", [](TSetup& s) { s.ChargeProgramSelect = 3; }, 115, 0, {115, 3}},
    {"header: type 5 over version 9, then an empty name",
        [](TSetup& s) {
            // Type and version share one byte: 5 * 16 + 9 is 89.
            s.ChargePrograms[3].ProgramType = 5;
            s.ChargePrograms[3].ProgramVersion = 9;
        },
        119, 0, {119, 0, 89, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"general",
        [](TSetup& s) {
            // The fields run across the group borders. Group 31 is 0011111: the compensation's 3,
            // then the first three ones of 255, whose other five open the next group, 124
            // (1111100). The start value 128 is split too, as 10000 at the end of 48 and 000 at
            // the start of 15.
            TChargeProgram& p = s.ChargePrograms[3];
            p.NominalBatteryTemperature = 45;
            p.TemperatureCompensation = 3;
            p.MaximumAllowedPositiveCompensation = 255;
            p.MaximumAllowedNegativeCompensation = 0;
            p.MaximumChargeTime = 63;
            p.MaximumChargeTimerStartCondition = 1;
            p.MaximumChargeTimerStartValue = 128;
            p.OnMaximumChargeTimeOutGoTo = 15;
            p.FirstStage = 2;
        },
        119, 1, {119, 1, 45, 31, 124, 1, 124, 48, 15, 0, 0, 0, 8, 0}},
    {"full stage (bulk)",
        [](TSetup& s) {
            TChargeStage& t = StageOf(s, "BULK");
            // The values follow the member order of TChargeStage. Group 96 is 1100000, the enable
            // bit and the upper six bits of 513; 13 is 0001101, its lower four bits 0001 and then
            // 101, the start of 170 (10101010).
            t = {1, 513, 170, 15, 1, 32, 12, 255, 2, 1, 129, 15, 4, false};
        },
        119, 4, {119, 4, 96, 13, 40, 30, 6, 6, 63, 100, 24, 15, 80, 0}},
    {"timed stage (analyze): no voltage, current, minimum time or timer",
        [](TSetup& s) {
            TChargeStage& t = StageOf(s, "ANALYZE");
            // The 99s and the 9 sit in members that this kind of stage leaves out of the message,
            // so they must not turn up in the bytes. The time 33 (100001) then follows the alarms
            // directly: 100 ends group 124 and 001 opens group 18.
            t = {0, 1023, 99, 99, 99, 33, 9, 99, 2, 1, 129, 15, 4, false};
        },
        119, 8, {119, 8, 63, 124, 18, 12, 7, 104, 0, 0, 0, 0, 0, 0}},
    {"long stage (float): a 7-bit maximum time",
        [](TSetup& s) {
            TChargeStage& t = StageOf(s, "FLOAT");
            // 127 needs seven bits here: one closes group 73 (1001001) and six open the next
            // group. The 99s are again members that are not sent, as is the 9 between them; the 9
            // after them is sent.
            t = {1, 5, 200, 100, 99, 127, 9, 99, 9, 3, 7, 1, 8, false};
        },
        119, 10, {119, 10, 64, 46, 33, 73, 127, 19, 3, 70, 0, 0, 0, 0}},
    {"final stage (error): enable and alarms only",
        [](TSetup& s) {
            TChargeStage& t = StageOf(s, "ERROR");
            // 1 followed by 768 (1100000000) gives 1110000, which is 112, and then zeros. The
            // filler from the third member on must leave no trace.
            t = {1, 768, 99, 99, 99, 99, 9, 99, 9, 9, 99, 9, 9, false};
        },
        119, 17, {119, 17, 112, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

size_t Write(const TSetup& S, uint8_t Number, uint8_t Part, TMessageData& Data)
{
    // Program blocks follow one another from FirstProgram. The writer takes the program number
    // from 1 and the array counts from 0, so block 119 is program 4 at index 3.
    if (Number >= Block::FirstProgram)
        return WriteProgramBlock(Number - Block::FirstProgram + 1, Part,
            S.ChargePrograms[static_cast<size_t>(Number - Block::FirstProgram)], Data);
    return WriteSettingsBlock(Number, S, Data);
}

} // namespace

TEST(BrannocSetup, EachLayoutPacksItsFieldsIntoTheWorkedBytes)
{
    for (const LayoutCase& c : LayoutCases) {
        TSetup setup;
        c.Set(setup);
        TMessageData data{};
        const size_t length = Write(setup, c.Number, c.Part, data);
        EXPECT_EQ(Bytes(data, length), c.Bytes) << c.What;
    }
}

// What a block carries reads back as it was written: written again, the
// same bytes; every settings block's values, each at its largest, the same.
// (The program parts' values: the dump below.)
TEST(BrannocSetup, EachLayoutReadsBackWhatItWrote)
{
    for (const LayoutCase& c : LayoutCases) {
        TSetup written;
        c.Set(written);
        TMessageData data{};
        const size_t length = Write(written, c.Number, c.Part, data);
        // Starts empty, so what is written next can come only from the bytes just read. The bytes
        // are compared and not the setups, because the filler in members a layout omits does not
        // come back.
        TSetup read;
        const TBlockResult result = ReadSetupBlock(data, length, read);
        EXPECT_NE(result.Read, TBlockRead::Ignored) << c.What;
        TMessageData again{};
        // Write is an argument of Bytes, so it has filled the array by the time Bytes reads it
        // through the reference.
        EXPECT_EQ(Bytes(again, Write(read, c.Number, c.Part, again)), c.Bytes) << c.What;
    }
    // Each value below has all bits of its field set: 127 in 7 bits, 63 in 6, 15 in 4 and 0x3FFF
    // in 14. A field read one bit short would come back smaller.
    TSetup largest;
    largest.ChargeProgramSelect = 127;
    largest.BuzzerEnable = 1;
    largest.ACFailMemoryTime = 63;
    for (int32_t TSetup::*field : {&TSetup::LowBatteryVoltageAlarmEnable, &TSetup::HighBatteryVoltageAlarmEnable,
             &TSetup::LowBatteryTemperatureAlarmEnable, &TSetup::HighBatteryTemperatureAlarmEnable})
        largest.*field = 1;
    for (int32_t TSetup::*field : {&TSetup::LowBatteryVoltageAlarmContact, &TSetup::HighBatteryVoltageAlarmContact,
             &TSetup::LowBatteryTemperatureAlarmContact, &TSetup::HighBatteryTemperatureAlarmContact})
        largest.*field = 15;
    for (int32_t TSetup::*field : {&TSetup::LowBatteryVoltageAlarmOn, &TSetup::LowBatteryVoltageAlarmOff,
             &TSetup::HighBatteryVoltageAlarmOn, &TSetup::HighBatteryVoltageAlarmOff,
             &TSetup::LowBatteryTemperatureAlarmOn, &TSetup::HighBatteryTemperatureAlarmOn})
        largest.*field = 0x3FFF;
    largest.LowBatteryVoltageAlarmOnDelay = 63;
    largest.HighBatteryVoltageAlarmOnDelay = 63;
    for (uint8_t number : SettingsBlocks) {
        TMessageData data{};
        const size_t length = WriteSettingsBlock(number, largest, data);
        TSetup read;
        ASSERT_EQ(ReadSetupBlock(data, length, read).Read, TBlockRead::Settings) << int(number);
        TSetup expected;
        // Expected holds this block's fields alone, over an empty setup. A value that the reader
        // put into another block's field therefore fails the comparison as well.
        CopyBlockFields(number, 0, largest, expected);
        BrannocTest::ExpectSameValues(read, expected, "block " + std::to_string(number));
    }
}

// A program's whole dump, as the writer makes it, read and written again:
// the same bytes, and the same values.
TEST(BrannocSetup, ADumpReadAndWrittenAgainGivesTheSameBytes)
{
    const TSetup sample = BrannocTest::SampleSetup();
    // Shared by all the blocks below, which fill it piece by piece; by the end it must hold the
    // whole sample. A block that overwrote fields of an earlier one would show in the last
    // comparison.
    TSetup read;
    for (int p = 1; p <= ProgramCount; ++p) {
        for (uint8_t part : ProgramParts()) {
            TMessageData first{};
            const size_t length = WriteProgramBlock(p, part, sample.ChargePrograms[static_cast<size_t>(p - 1)], first);
            ASSERT_GT(length, 0u);
            ReadSetupBlock(first, length, read);
            TMessageData second{};
            const size_t again = WriteProgramBlock(p, part, read.ChargePrograms[static_cast<size_t>(p - 1)], second);
            EXPECT_EQ(Bytes(second, again), Bytes(first, length)) << "program " << p << " part " << int(part);
        }
    }
    for (uint8_t number : SettingsBlocks) {
        TMessageData first{};
        const size_t length = WriteSettingsBlock(number, sample, first);
        ReadSetupBlock(first, length, read);
        TMessageData second{};
        EXPECT_EQ(Bytes(second, WriteSettingsBlock(number, read, second)), Bytes(first, length)) << int(number);
    }
    TSetup expected = sample;
    // The setup lock is not carried by the blocks written here, so the setup read back keeps its
    // starting value.
    expected.SetupLock = 0;
    BrannocTest::ExpectSameValues(read, expected, "dump");
}

// A value wider than its field loses its upper bits; the header's type and
// version keep to their 3 and 4 bits.
TEST(BrannocSetup, ValuesWiderThanTheirFieldLoseTheirUpperBits)
{
    TSetup setup;
    // 69 is 1000101; its lower six bits are 000101, which is 5.
    setup.ACFailMemoryTime = 64 + 5; // 6 bits
    setup.ChargePrograms[3].ProgramType = 8 + 2;
    // 23 is 10111 and keeps 0111, or 7. Were its bit worth 16 not dropped, it would fall on the
    // lowest bit of the type, which sits directly above the version and itself shrinks from 10 to
    // 2.
    setup.ChargePrograms[3].ProgramVersion = 16 + 7;
    TMessageData data{};
    WriteSettingsBlock(56, setup, data);
    EXPECT_EQ(data[2], 5);
    EXPECT_EQ(data[1], 0); // the buzzer's bit untouched
    WriteProgramBlock(4, ProgramBlock::Header, setup.ChargePrograms[3], data);
    EXPECT_EQ(data[2], (2 << 4) | 7);
}

TEST(BrannocSetup, ProgramNamesTravelInTheDeviceCharacterSet)
{
    // The header has 19 bytes: block number, part, the type and version byte, then 16 for the
    // name, padded with zeros when it is shorter.
    TChargeProgram program;
    program.Name = "Gel 14.4V";
    TMessageData data{};
    ASSERT_EQ(WriteProgramBlock(2, ProgramBlock::Header, program, data), 19u);
    const std::string codes = DisplayToDeviceText("Gel 14.4V");
    // Program 2 is block 117. The codes come from the same conversion the device text uses, so
    // this checks where the name is placed, not the character table.
    std::vector<uint8_t> expected = {117, 0, 0};
    expected.insert(expected.end(), codes.begin(), codes.end());
    expected.resize(19, 0);
    EXPECT_EQ(Bytes(data, 19), expected);
    // Read back, blanks around it removed.
    data[3] = DisplayToDeviceChar(U' ');
    TSetup read;
    ASSERT_EQ(ReadSetupBlock(data, 19, read).Read, TBlockRead::Header);
    // The blank replaced the G, the first name byte at index 3. It is dropped in reading along
    // with the zero padding, while the blank inside the name stays.
    EXPECT_EQ(read.ChargePrograms[1].Name, "el 14.4V");
}
