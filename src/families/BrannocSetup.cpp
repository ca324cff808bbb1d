/*
 * Translates a charger's settings and charge programs between the records in TSetup and the bit
 * streams of setup blocks. Field tables list each stream in order, and reading, writing and
 * copying walk the same tables; only the program selection and the program header are handled by
 * hand. A block's number picks a settings table or a program, and a program's part byte then picks
 * the header, the general table or a stage's table by its kind. The item-name functions reach the
 * same records by text. No state is kept between calls, and setting the received flags is left to
 * the caller.
 */
#include "families/BrannocSetup.h"

#include "link/ZelLinkCommon.h"

#include <algorithm>

namespace Brannoc {

namespace {

// One field of a block's bit stream: the record member it carries and its
// width; no member is a run of zero bits (written as 0, skipped when read).
template <class T>
struct TBitField {
    // Only int32_t members fit, so a program's name and the received flags cannot be table fields.
    int32_t T::*Member;
    uint8_t Bits;
};

// T cannot be deduced from the width, so each use names the record: Zero<TSetup>(6).
template <class T>
constexpr TBitField<T> Zero(uint8_t Bits)
{
    return {nullptr, Bits};
}

// Leaves the table's length out of the type, so that StageLayout can return tables of different
// lengths. It does not own the fields.
template <class T>
struct TLayout {
    const TBitField<T>* Fields;
    size_t Count;
};

// The count comes from the array's type and follows the table when rows are added. Only the
// address is kept, so the array must outlive the result, as the constexpr tables here do.
template <class T, size_t N>
constexpr TLayout<T> Layout(const TBitField<T> (&Fields)[N])
{
    return {Fields, N};
}

// ------------------------------------------------------ settings blocks --

using TSettingsField = TBitField<TSetup>;

// Each settings table adds up to the 70 bits that follow the block number, here 6 + 1 + 1 + 6 +
// 56. Changing one width shifts every later field unless a zero run makes up the difference.
constexpr TSettingsField BuzzerAndACFailFields[] = {
    Zero<TSetup>(6),
    {&TSetup::BuzzerEnable, 1},
    Zero<TSetup>(1),
    {&TSetup::ACFailMemoryTime, 6},
    Zero<TSetup>(56),
};

// Counted from bit 0: enable at 1, contact at 10..13, on level at 14..27, off level at 28..41,
// delay at 43..48.
constexpr TSettingsField LowVoltageFields[] = {
    Zero<TSetup>(1),
    {&TSetup::LowBatteryVoltageAlarmEnable, 1},
    Zero<TSetup>(8),
    {&TSetup::LowBatteryVoltageAlarmContact, 4},
    {&TSetup::LowBatteryVoltageAlarmOn, 14},
    {&TSetup::LowBatteryVoltageAlarmOff, 14},
    Zero<TSetup>(1),
    {&TSetup::LowBatteryVoltageAlarmOnDelay, 6},
    Zero<TSetup>(21),
};

// Same widths and positions as the low voltage block; only the members differ.
constexpr TSettingsField HighVoltageFields[] = {
    Zero<TSetup>(1),
    {&TSetup::HighBatteryVoltageAlarmEnable, 1},
    Zero<TSetup>(8),
    {&TSetup::HighBatteryVoltageAlarmContact, 4},
    {&TSetup::HighBatteryVoltageAlarmOn, 14},
    {&TSetup::HighBatteryVoltageAlarmOff, 14},
    Zero<TSetup>(1),
    {&TSetup::HighBatteryVoltageAlarmOnDelay, 6},
    Zero<TSetup>(21),
};

// Starts like the voltage blocks, but has no off level or delay: 42 zero bits stand in their
// place.
constexpr TSettingsField LowTemperatureFields[] = {
    Zero<TSetup>(1),
    {&TSetup::LowBatteryTemperatureAlarmEnable, 1},
    Zero<TSetup>(8),
    {&TSetup::LowBatteryTemperatureAlarmContact, 4},
    {&TSetup::LowBatteryTemperatureAlarmOn, 14},
    Zero<TSetup>(42),
};

constexpr TSettingsField HighTemperatureFields[] = {
    Zero<TSetup>(1),
    {&TSetup::HighBatteryTemperatureAlarmEnable, 1},
    Zero<TSetup>(8),
    {&TSetup::HighBatteryTemperatureAlarmContact, 4},
    {&TSetup::HighBatteryTemperatureAlarmOn, 14},
    Zero<TSetup>(42),
};

struct TSettingsBlock {
    uint8_t Number;
    TLayout<TSetup> Fields;
};

// ProgramSelect is missing here because its block is a plain byte, not a bit stream; callers
// handle that number themselves.
constexpr TSettingsBlock SettingsLayouts[] = {
    {Block::BuzzerAndACFail, Layout(BuzzerAndACFailFields)},
    {Block::LowBatteryVoltageAlarm, Layout(LowVoltageFields)},
    {Block::HighBatteryVoltageAlarm, Layout(HighVoltageFields)},
    {Block::LowBatteryTemperatureAlarm, Layout(LowTemperatureFields)},
    {Block::HighBatteryTemperatureAlarm, Layout(HighTemperatureFields)},
};

const TSettingsBlock* FindSettingsLayout(uint8_t Number)
{
    for (const TSettingsBlock& block : SettingsLayouts)
        if (block.Number == Number)
            return &block;
    return nullptr;
}

// ------------------------------------------------------- program blocks --

using TProgramField = TBitField<TChargeProgram>;

// Uses 75 of the part's 84 bits. The fields before the zero run take 49, so FirstStage sits at
// bits 71..74, and the unused end goes out as zeros.
constexpr TProgramField GeneralFields[] = {
    {&TChargeProgram::NominalBatteryTemperature, 7},
    {&TChargeProgram::TemperatureCompensation, 4},
    {&TChargeProgram::MaximumAllowedPositiveCompensation, 8},
    {&TChargeProgram::MaximumAllowedNegativeCompensation, 8},
    {&TChargeProgram::MaximumChargeTime, 6},
    {&TChargeProgram::MaximumChargeTimerStartCondition, 4},
    {&TChargeProgram::MaximumChargeTimerStartValue, 8},
    {&TChargeProgram::OnMaximumChargeTimeOutGoTo, 4},
    Zero<TChargeProgram>(22),
    {&TChargeProgram::FirstStage, 4},
};

// The header's data byte 2: the program type above its version.
constexpr int ProgramTypeBits = 3;
// With the three type bits this makes seven, so the pair fills one data byte.
constexpr int ProgramVersionBits = 4;

using TStageField = TBitField<TChargeStage>;

// Every stage block starts so, and all but the final stage end with the tail.
#define STAGE_HEAD {&TChargeStage::Enabled, 1}, {&TChargeStage::AlarmStatus, 10}
// The tail takes 24 bits and the head 11. A width changed in the tail moves fields in the full,
// timed and long blocks alike.
#define STAGE_TAIL                                                                                                   \
    {&TChargeStage::OnStageTimeOutGoTo, 4}, {&TChargeStage::StageEndCondition, 4},                                   \
        {&TChargeStage::StageEndValue, 8}, {&TChargeStage::StageEndDelay, 4}, {&TChargeStage::OnStageEndGoTo, 4}

// 11 bits of head, 40 of its own and 24 of tail: 75 in all.
constexpr TStageField FullStageFields[] = {
    STAGE_HEAD,
    {&TChargeStage::Voltage, 8},
    {&TChargeStage::Current, 8},
    {&TChargeStage::MinimumStageTime, 6},
    {&TChargeStage::MaximumStageTime, 6},
    {&TChargeStage::MaximumStageTimerStartCondition, 4},
    {&TChargeStage::MaximumStageTimerStartValue, 8},
    STAGE_TAIL,
};

// Carries no voltage, current or minimum time, so reading such a block leaves those members of the
// stage as they were.
constexpr TStageField TimedStageFields[] = {
    STAGE_HEAD,
    {&TChargeStage::MaximumStageTime, 6},
    STAGE_TAIL,
};

// The maximum time has 7 bits here (0..127), against 6 (0..63) in the full and timed layouts.
constexpr TStageField LongStageFields[] = {
    STAGE_HEAD,
    {&TChargeStage::Voltage, 8},
    {&TChargeStage::Current, 8},
    {&TChargeStage::MaximumStageTime, 7},
    STAGE_TAIL,
};

constexpr TStageField FinalStageFields[] = {
    STAGE_HEAD,
};

#undef STAGE_HEAD
#undef STAGE_TAIL

TLayout<TChargeStage> StageLayout(TStageKind Kind)
{
    switch (Kind) {
    case TStageKind::Full:
        return Layout(FullStageFields);
    case TStageKind::Timed:
        return Layout(TimedStageFields);
    case TStageKind::Long:
        return Layout(LongStageFields);
    case TStageKind::Final:
        return Layout(FinalStageFields);
    }
    // Reached only by a value outside the enum, which gets the shortest layout.
    return Layout(FinalStageFields);
}

// Where the bit streams start: settings blocks after their number, program
// blocks after their number and part.
constexpr size_t SettingsStreamStart = 1;
constexpr size_t ProgramStreamStart = 2;
// The codec reads at most this many data bytes of a stream.
constexpr size_t LargestStream = 32;

// Table order is stream order, so zero runs must be skipped too, or every later field would be
// read from the wrong bits. Members the table does not name keep their values.
template <class T>
void ReadFields(TBitReader& Reader, const TLayout<T>& Layout, T& Record)
{
    for (size_t i = 0; i < Layout.Count; ++i) {
        const TBitField<T>& field = Layout.Fields[i];
        if (field.Member)
            Record.*field.Member = static_cast<int32_t>(Reader.Take(field.Bits));
        else
            Reader.Skip(field.Bits);
    }
}

template <class T>
void WriteFields(TBitWriter& Writer, const TLayout<T>& Layout, const T& Record)
{
    for (size_t i = 0; i < Layout.Count; ++i) {
        const TBitField<T>& field = Layout.Fields[i];
        if (field.Member)
            Writer.Put(static_cast<uint32_t>(Record.*field.Member), field.Bits);
        else
            Writer.Zero(field.Bits);
    }
}

// Needs no stream: order and widths play no part, and zero runs are passed over.
template <class T>
void CopyFields(const TLayout<T>& Layout, const T& From, T& To)
{
    for (size_t i = 0; i < Layout.Count; ++i)
        if (Layout.Fields[i].Member)
            To.*Layout.Fields[i].Member = From.*Layout.Fields[i].Member;
}

// The last argument is an end position, not a count. For a settings block of 11 bytes it is
// min(11, 1 + 32) = 11, so bytes 1..10 are read.
TBitReader StreamOf(const TMessageData& Data, size_t First, size_t Length)
{
    return TBitReader(Data, First, std::min(Length, First + LargestStream));
}

// A program part's stage position (0..9), or -1 when Part names no stage.
int StageOfPart(uint8_t Part)
{
    // Not every part from 2 on is a stage: part 6 is stage number 4, position 3, but part 7 would
    // be number 5, which no stage has, and gives -1.
    return Part >= ProgramBlock::StageOffset ? StagePosition(Part - ProgramBlock::StageOffset) : -1;
}

// Reads data bytes 3..18, so the caller must have checked the header's length first.
std::string ReadName(const TMessageData& Data)
{
    uint8_t codes[ProgramNameLength];
    for (int i = 0; i < ProgramNameLength; ++i)
        codes[i] = Data[3 + static_cast<size_t>(i)];
    // Padding with code 0 is no part of the name.
    size_t length = ProgramNameLength;
    // Only zeros at the end are dropped; one between characters stays for the conversion.
    while (length > 0 && codes[length - 1] == 0)
        --length;
    const std::string text = DeviceToDisplayText(codes, length);
    const size_t first = text.find_first_not_of(' ');
    // An empty or all-blank name ends here, before the trimming below would use npos as a
    // position.
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void WriteName(const std::string& Name, TMessageData& Data)
{
    // Names of more than 16 codes are cut, and shorter ones are filled up with code 0, which
    // ReadName drops again.
    const std::string codes = DisplayToDeviceText(Name);
    for (int i = 0; i < ProgramNameLength; ++i) {
        const size_t at = static_cast<size_t>(i);
        Data[3 + at] = at < codes.size() ? static_cast<uint8_t>(codes[at] & 0x7F) : 0;
    }
}

// Checks the length before storing anything, so a malformed part leaves Program unchanged.
TBlockResult ReadProgramBlock(const TMessageData& Data, size_t Length, TChargeProgram& Program, int Number)
{
    TBlockResult result;
    result.Program = Number;
    // A block too short to hold a part byte gets 0xFF, which names no part and so ends as Ignored.
    const uint8_t part = Length > 1 ? Data[1] : 0xFF;
    const int stage = StageOfPart(part);
    if (part == ProgramBlock::Header) {
        if (Length != HeaderLength)
            return {TBlockRead::BadLength, Number, -1};
        // For example 0x25 gives type 2 and version 5.
        Program.ProgramType = Data[2] >> ProgramVersionBits;
        Program.ProgramVersion = Data[2] & ((1 << ProgramVersionBits) - 1);
        Program.Name = ReadName(Data);
        result.Read = TBlockRead::Header;
    } else if (part == ProgramBlock::General || stage >= 0) {
        if (Length != ProgramPartLength)
            return {TBlockRead::BadLength, Number, -1};
        TBitReader reader = StreamOf(Data, ProgramStreamStart, Length);
        if (part == ProgramBlock::General) {
            ReadFields(reader, Layout(GeneralFields), Program);
            result.Read = TBlockRead::General;
        } else {
            ReadFields(reader, StageLayout(Stages[stage].Kind), Program.Stages[static_cast<size_t>(stage)]);
            result.Read = TBlockRead::Stage;
            result.StagePosition = stage;
        }
    }
    // For an unknown part Read is still Ignored, but the program number is filled in.
    return result;
}

} // namespace

// Only program parts can give BadLength; settings blocks are not checked against their expected
// length.
TBlockResult ReadSetupBlock(const TMessageData& Data, size_t Length, TSetup& Setup)
{
    if (Length == 0)
        return {};
    const uint8_t number = Data[0];
    if (const TSettingsBlock* block = FindSettingsLayout(number)) {
        TBitReader reader = StreamOf(Data, SettingsStreamStart, Length);
        ReadFields(reader, block->Fields, Setup);
        return {TBlockRead::Settings, 0, -1};
    }
    if (number == Block::ProgramSelect) {
        // A block without its data byte selects 0.
        Setup.ChargeProgramSelect = Length > 1 ? Data[1] : 0;
        return {TBlockRead::Settings, 0, -1};
    }
    if (number >= Block::FirstProgram && number <= Block::LastProgram) {
        // Block 119 is program 4, held at index 3.
        const int program = number - Block::FirstProgram + 1;
        return ReadProgramBlock(Data, Length, Setup.ChargePrograms[static_cast<size_t>(program - 1)], program);
    }
    return {};
}

size_t WriteSettingsBlock(uint8_t Number, const TSetup& Setup, TMessageData& Data)
{
    // Clearing first makes every byte the stream does not fill go out as zero.
    Data.fill(0);
    Data[0] = Number;
    if (Number == Block::ProgramSelect) {
        Data[1] = static_cast<uint8_t>(Setup.ChargeProgramSelect & 0x7F);
        return ProgramSelectLength;
    }
    const TSettingsBlock* block = FindSettingsLayout(Number);
    // Data has already been cleared and numbered by now, so on a result of 0 its contents are not
    // a block.
    if (!block)
        return 0;
    TBitWriter writer;
    WriteFields(writer, block->Fields, Setup);
    writer.WriteTo(Data, SettingsStreamStart);
    return SettingsBlockLength;
}

// A program number out of range leaves Data untouched; an unknown part returns 0 only after Data
// was overwritten.
size_t WriteProgramBlock(int Program, uint8_t Part, const TChargeProgram& ChargeProgram, TMessageData& Data)
{
    if (Program < 1 || Program > ProgramCount)
        return 0;
    Data.fill(0);
    Data[0] = static_cast<uint8_t>(Block::FirstProgram + Program - 1);
    Data[1] = Part;
    if (Part == ProgramBlock::Header) {
        TBitWriter writer;
        writer.Put(static_cast<uint32_t>(ChargeProgram.ProgramType), ProgramTypeBits);
        writer.Put(static_cast<uint32_t>(ChargeProgram.ProgramVersion), ProgramVersionBits);
        writer.WriteTo(Data, ProgramStreamStart);
        WriteName(ChargeProgram.Name, Data);
        return HeaderLength;
    }
    TBitWriter writer;
    if (Part == ProgramBlock::General) {
        WriteFields(writer, Layout(GeneralFields), ChargeProgram);
    } else {
        const int stage = StageOfPart(Part);
        if (stage < 0)
            return 0;
        WriteFields(writer, StageLayout(Stages[stage].Kind), ChargeProgram.Stages[static_cast<size_t>(stage)]);
    }
    writer.WriteTo(Data, ProgramStreamStart);
    return ProgramPartLength;
}

// CCP4_BULK_VOLTAGE has its cuts at 4 and 9, giving CCP4, BULK and VOLTAGE. Later underscores stay
// in the item, so a stage key must not contain one.
bool ParseProgramItemName(const std::string& Name, TProgramItemName& Parsed)
{
    const size_t first = Name.find('_');
    if (first == std::string::npos)
        return false;
    const size_t second = Name.find('_', first + 1);
    if (second == std::string::npos || second + 1 >= Name.size())
        return false;
    const std::string key = Name.substr(0, first);
    const std::string section = Name.substr(first + 1, second - first - 1);
    TProgramItemName parsed;
    // The whole key has to match, so CCP04 or CCP5 leaves the program at 0 and is refused.
    for (int program = 1; program <= ProgramCount; ++program)
        if (key == "CCP" + std::to_string(program))
            parsed.Program = program;
    if (parsed.Program == 0)
        return false;
    if (section == "HEADER") {
        parsed.Section = TSection::Header;
    } else if (section == "GENERAL") {
        parsed.Section = TSection::General;
    } else {
        for (int i = 0; i < StageCount; ++i)
            if (section == Stages[i].Key)
                parsed.StagePosition = i;
        if (parsed.StagePosition < 0)
            return false;
        parsed.Section = TSection::Stage;
    }
    parsed.Item = Name.substr(second + 1);
    // Assigned only once all parts are known, so a refused name leaves the caller's record as it
    // was.
    Parsed = parsed;
    return true;
}

// The pointer leads into Setup itself and is valid only as long as Setup is.
const int32_t* ProgramItemField(const TProgramItemName& Name, const TSetup& Setup)
{
    if (Name.Program < 1 || Name.Program > ProgramCount)
        return nullptr;
    const TChargeProgram& program = Setup.ChargePrograms[static_cast<size_t>(Name.Program - 1)];
    if (Name.Section == TSection::Stage) {
        if (Name.StagePosition < 0 || Name.StagePosition >= StageCount)
            return nullptr;
        for (const TStageItem& item : StageItems)
            if (Name.Item == item.Name)
                return &(program.Stages[static_cast<size_t>(Name.StagePosition)].*item.Member);
        return nullptr;
    }
    // The section must match as well as the name: FIRST_STAGE is found under GENERAL but not under
    // HEADER.
    for (const TProgramItem& item : ProgramItems)
        if (item.Section == Name.Section && Name.Item == item.Name)
            return &(program.*item.Member);
    return nullptr;
}

int32_t* ProgramItemField(const TProgramItemName& Name, TSetup& Setup)
{
    // Casting const away is allowed because Setup came in as non-const; both overloads thus share
    // one search.
    return const_cast<int32_t*>(ProgramItemField(Name, static_cast<const TSetup&>(Setup)));
}

// Part matters only for program blocks. An unknown number or part changes nothing, and To's
// received flags are kept in every case.
void CopyBlockFields(uint8_t Number, uint8_t Part, const TSetup& From, TSetup& To)
{
    if (const TSettingsBlock* block = FindSettingsLayout(Number)) {
        CopyFields(block->Fields, From, To);
        return;
    }
    if (Number == Block::ProgramSelect) {
        To.ChargeProgramSelect = From.ChargeProgramSelect;
        return;
    }
    if (Number < Block::FirstProgram || Number > Block::LastProgram)
        return;
    const size_t program = Number - Block::FirstProgram;
    const TChargeProgram& from = From.ChargePrograms[program];
    TChargeProgram& to = To.ChargePrograms[program];
    if (Part == ProgramBlock::Header) {
        to.ProgramType = from.ProgramType;
        to.ProgramVersion = from.ProgramVersion;
        to.Name = from.Name;
    } else if (Part == ProgramBlock::General) {
        CopyFields(Layout(GeneralFields), from, to);
    } else if (const int stage = StageOfPart(Part); stage >= 0) {
        // A stage's thirteen items, whether its layout carries them or not:
        // the charger now holds the stage as programmed.
        const bool received = to.Stages[static_cast<size_t>(stage)].Received;
        to.Stages[static_cast<size_t>(stage)] = from.Stages[static_cast<size_t>(stage)];
        // The whole-record assignment also brought over From's flag, so To's own is put back.
        to.Stages[static_cast<size_t>(stage)].Received = received;
    }
}

} // namespace Brannoc
