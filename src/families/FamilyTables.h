#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The table rows every family's protocol is written in, as plain data. Both
// ends use them: the family interface that talks to a device, and the device
// simulator that plays one.

// Replies every family's devices send alike.
namespace CommonReply {
// The acknowledgements: a command was carried out (0), or refused (1 or 2;
// either one ends a wait with failure).
constexpr uint8_t Acknowledge = 0;
constexpr uint8_t Refused = 1;
constexpr uint8_t Refused2 = 2;
constexpr uint8_t LastAcknowledgement = Refused2;
// The device's firmware version.
constexpr uint8_t Identification = 127;
} // namespace CommonReply

// A reply that carries one number. A reply of another data length is
// malformed. A sign bit b means sign and magnitude: with bit b set the value
// is minus the bits below b; -1 means unsigned. AltSignBit serves a device
// that can switch its replies' coding; -1 where it has none.
struct TValueReplyFormat {
    uint8_t Code;
    uint8_t DataLength;
    int8_t SignBit;
    int8_t AltSignBit = -1;
};

// A model of a family whose devices are told apart by their type code.
struct TFamilyModel {
    uint8_t TypeCode;
    const char* Name;              // shown when the device list gave no name
    int32_t NominalBatteryVoltage; // volts
    // The tops of the ranges the model sets for its catalogue: of the voltage
    // in tenths of a volt, of the current in tenths of an ampere (0: the
    // catalogue's own). The charger's are those of its DC output, the
    // inverter's that of its DC input.
    int32_t MaximumVoltage;
    int32_t MaximumCurrent = 0;
};

// How a reply's data bytes carry its content. A reply of another length is
// malformed.
enum class TReplyCoding : uint8_t {
    // Data byte 0 a flag byte, bytes 1..4 a 28-bit number. A flag byte other
    // than 0 says the number is not valid now: nothing is taken from it, and
    // that is no error.
    Flagged,
    Number4, // a 28-bit number in 4 bytes
    Number2, // a 14-bit number in 2 bytes
    Text,    // NameReplyLength characters of the device character set: the name the device reports
    Block,   // a block the family reads itself, of its own lengths (the charger's setup blocks)
};

constexpr int32_t FlaggedReplyLength = 5;
constexpr int32_t NameReplyLength = 16;

// The data length of a reply of Coding; 0 for a block, whose length is its own.
constexpr int32_t ReplyDataLength(TReplyCoding Coding)
{
    switch (Coding) {
    case TReplyCoding::Flagged:
        return FlaggedReplyLength;
    case TReplyCoding::Number4:
        return 4;
    case TReplyCoding::Number2:
        return 2;
    case TReplyCoding::Text:
        return NameReplyLength;
    case TReplyCoding::Block:
        return 0;
    }
    return 0;
}

// A reply that carries something, with its coding. A measured value is the
// number divided by Divisor, rounded half away from zero; replies of bits and
// identifiers have Divisor 1. SignBit: the number is sign and magnitude with
// this sign bit; -1 unsigned.
struct TCodedReply {
    uint8_t Code;
    TReplyCoding Coding;
    int32_t Divisor;
    int8_t SignBit = -1;
};

// What a command's data bytes carry.
enum class TCommandData : uint8_t {
    None,   // no data bytes
    Number, // the row's Number in DataCount bytes
    Family, // a number the family holds (a password, say), with the row's Number, in DataCount bytes
};

// What the sender waits for after a command.
enum class TCommandWait : uint8_t {
    Acknowledge, // reply 0 (1 or 2 refuse), within the row's time-out
    None,        // nothing: true once the message is handed over
    Flags,       // the received flags Flag .. Flag + FlagCount - 1, within the time-out
};

// One message of a command. A name on several consecutive rows is sent as
// those messages in turn, each with its own wait; the last wait decides.
// The awaited flag is the family's own numbering: it need not be the
// command's code, since a device may answer a request with another code.
struct TFamilyCommand {
    const char* Name;
    uint8_t Code;
    TCommandData Data;
    uint8_t DataCount;
    int32_t Number;
    TCommandWait Wait;
    uint8_t Flag;
    uint8_t FlagCount;
    uint16_t TimeoutMs;
};

// When a periodic request is due.
enum class TRequestTiming : uint8_t {
    // IntervalMs after it was last answered (the family reports the answer);
    // RetryMs sooner while the device does not answer.
    Interval,
    // On every poll once the device has been silent for more than IntervalMs:
    // for devices that speak only when spoken to. RetryMs is not used.
    Silence,
    // IntervalMs after the device was last complete, silent or asked, while
    // it is heard without all its data: a reply lost on the way at contact
    // is asked for again instead of leaving the device never ready.
    // RetryMs is not used.
    UntilComplete,
    // When the family wants it (TFamilyBase::AskWhenDue): at once, or as
    // soon as the schedule lets it go; at most once per IntervalMs while it
    // is not answered.
    OnDemand,
};

// A request a family sends on its own while it is polled, without data and
// without waiting. The family may also decide that a device is not asked at
// all (TFamilyBase::Polls). Every such ask keeps to the line the same way
// (TAskSchedule): not while frames of its answer are still arriving, and
// less often while its answer does not complete.
struct TPeriodicRequest {
    uint8_t Code;
    uint32_t IntervalMs;
    uint32_t RetryMs;
    TRequestTiming Timing = TRequestTiming::Interval;
    // The reply codes its answer comes in (0: none more); the request's own
    // code when none is given.
    std::array<uint8_t, 3> Answer{};
};

// Rows for the command table, so that each row says only what matters.
constexpr TFamilyCommand AckCommand(const char* Name, uint8_t Code, uint16_t TimeoutMs)
{
    return {Name, Code, TCommandData::None, 0, 0, TCommandWait::Acknowledge, 0, 0, TimeoutMs};
}
constexpr TFamilyCommand NumberCommand(const char* Name, uint8_t Code, uint8_t DataCount, int32_t Number,
    TCommandWait Wait, uint16_t TimeoutMs)
{
    return {Name, Code, TCommandData::Number, DataCount, Number, Wait, 0, 0, TimeoutMs};
}
// Number, when given, is the row's own part of what it carries: the family
// combines it with the number it holds.
constexpr TFamilyCommand FamilyDataCommand(
    const char* Name, uint8_t Code, uint8_t DataCount, TCommandWait Wait, uint16_t TimeoutMs, int32_t Number = 0)
{
    return {Name, Code, TCommandData::Family, DataCount, Number, Wait, 0, 0, TimeoutMs};
}
constexpr TFamilyCommand RequestCommand(const char* Name, uint8_t Code)
{
    return {Name, Code, TCommandData::None, 0, 0, TCommandWait::None, 0, 0, 0};
}
constexpr TFamilyCommand FlagCommand(
    const char* Name, uint8_t Code, uint8_t Flag, uint8_t FlagCount, uint16_t TimeoutMs)
{
    return {Name, Code, TCommandData::None, 0, 0, TCommandWait::Flags, Flag, FlagCount, TimeoutMs};
}

// A constant table handed over whole: its rows and their count.
template <class T>
struct TRows {
    const T* Data = nullptr;
    size_t Count = 0;
    constexpr const T* begin() const { return Data; }
    constexpr const T* end() const { return Data + Count; }
};

template <class T, size_t N>
constexpr TRows<T> Rows(const T (&Table)[N])
{
    return {Table, N};
}

template <class T, size_t N>
constexpr TRows<T> Rows(const std::array<T, N>& Table)
{
    return {Table.data(), N};
}

// One table of the rows of A followed by those of B: for a family whose
// table begins with rows another family has as well.
template <class T, size_t N, size_t M>
constexpr std::array<T, N + M> JoinRows(const T (&A)[N], const T (&B)[M])
{
    std::array<T, N + M> all{};
    for (size_t i = 0; i < N; ++i)
        all[i] = A[i];
    for (size_t i = 0; i < M; ++i)
        all[N + i] = B[i];
    return all;
}

// The first row of Table whose Key member equals Value, or none.
template <auto Key, class T, size_t N, class V>
constexpr const T* FindRow(const T (&Table)[N], V Value)
{
    for (const T& row : Table)
        if (row.*Key == Value)
            return &row;
    return nullptr;
}

// The first row of Table with this Code, or none.
template <class T, size_t N>
constexpr const T* FindCode(const T (&Table)[N], uint8_t Code)
{
    return FindRow<&T::Code>(Table, Code);
}

// The first row of Table named Name (letter case counts), or none.
template <class T, size_t N>
const T* FindName(const T (&Table)[N], const std::string& Name)
{
    return FindRow<&T::Name>(Table, Name);
}

// Whether two names are the same, in a constant expression.
constexpr bool SameName(const char* A, const char* B)
{
    while (*A != '\0' && *A == *B) {
        ++A;
        ++B;
    }
    return *A == *B;
}

// The first row of Table named Name, or none; FindName in a constant
// expression, so that a table built from another's rows by name fails to
// compile when the name is missing.
template <class T>
constexpr const T* FindNamed(TRows<T> Table, const char* Name)
{
    for (const T& row : Table)
        if (SameName(row.Name, Name))
            return &row;
    return nullptr;
}
