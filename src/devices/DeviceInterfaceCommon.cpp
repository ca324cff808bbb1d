/*
 * Converts between 32-bit or 64-bit integers and the 7-bit groups that link messages carry, and
 * builds the display record of a value. Both unpack functions check the reply's length first, then
 * collect the groups into an unsigned number and apply the sign last, so a reply of the wrong
 * length raises before a byte of it is read.
 */
#include "devices/DeviceInterfaceCommon.h"

TDeviceParameter MakeParameter(const std::string& Group, const std::string& Subgroup, const std::string& Caption,
    const std::string& ValueText, const std::string& Units, int32_t Value, int32_t Minimum, int32_t Maximum,
    int32_t Decimals)
{
    TDeviceParameter p;
    p.Group = Group;
    p.Subgroup = Subgroup;
    p.Caption = Caption;
    p.ValueText = ValueText;
    p.Units = Units;
    p.Value = Value;
    p.Minimum = Minimum;
    p.Maximum = Maximum;
    p.Decimals = Decimals;
    return p;
}

std::string YesNoText(bool Flag) { return Flag ? "Yes" : "No"; }
std::string OnOffText(bool Flag) { return Flag ? "On" : "Off"; }

TZelLinkMessage PackMessage(uint8_t Start, uint8_t Address, uint8_t DeviceType, uint8_t Code, int64_t Value,
    uint8_t Count)
{
    TZelLinkMessage msg;
    msg.Start = static_cast<uint8_t>(Start + 0x80);
    msg.Address = Address;
    msg.DeviceType = DeviceType;
    msg.Code = Code;
    // Limited before the loop, so that the index stays within Data and DataLength tells the groups
    // really written.
    const unsigned count = Count > msg.Data.size() ? static_cast<unsigned>(msg.Data.size()) : Count;
    const uint64_t bits = static_cast<uint64_t>(Value);
    for (unsigned i = 0; i < count; ++i) {
        // With Value 300 and Count 2 the shifts are 7 and 0, which gives the groups 2 and 44.
        const unsigned shift = 7 * (count - 1 - i);
        // Shifting a 64-bit number by 64 or more is undefined, so groups that far up become 0, for
        // a negative Value too.
        msg.Data[i] = shift >= 64 ? 0 : static_cast<uint8_t>((bits >> shift) & 0x7F);
    }
    msg.DataLength = static_cast<uint8_t>(count);
    return msg;
}

namespace {

void CheckLength(int32_t Length, int32_t ExpectedLength)
{
    if (Length != ExpectedLength || Length < 0 || Length > 128)
        throw EGeneralCommError("Error in message reception!");
}

// Groups First..Length-1, most significant first, in 32-bit arithmetic;
// groups shifted past bit 31 fall off.
uint32_t Gather(const std::array<uint8_t, 128>& Data, int32_t First, int32_t Length)
{
    uint32_t r = 0;
    for (int32_t i = First; i < Length; ++i) {
        const int32_t shift = 7 * (Length - 1 - i);
        if (shift < 32)
            r += static_cast<uint32_t>(Data[static_cast<size_t>(i)] & 0x7F) << shift;
    }
    return r;
}

int32_t ApplySign(uint32_t R, int32_t SignBit)
{
    // Groups 0x40 and 0x05 gather to 0x2005; with SignBit 13 that bit is set, the magnitude is 5
    // and the result -5.
    if (SignBit > 0 && SignBit < 32 && (R >> SignBit) & 1u) {
        const uint32_t magnitude = R & ((1u << SignBit) - 1u);
        return static_cast<int32_t>(0u - magnitude);
    }
    return static_cast<int32_t>(R);
}

} // namespace

int32_t UnpackValue(const std::array<uint8_t, 128>& Data, int32_t Length, int32_t ExpectedLength, int32_t SignBit)
{
    CheckLength(Length, ExpectedLength);
    return ApplySign(Gather(Data, 0, Length), SignBit);
}

int32_t UnpackFlaggedValue(const std::array<uint8_t, 128>& Data, int32_t Length, int32_t ExpectedLength,
    int32_t SignBit, int32_t& Flags)
{
    CheckLength(Length, ExpectedLength);
    // With an expected length of 0 there is no flag byte: Flags keeps the caller's value and the
    // result is 0.
    if (Length > 0)
        Flags = Data[0];
    // Starting at 1 leaves the flag byte out without changing the weights, since each shift counts
    // from the end of the data.
    return ApplySign(Gather(Data, 1, Length), SignBit);
}
