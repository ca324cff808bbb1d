/*
 * Packs numbers into 7-bit data bytes and unpacks them, as whole groups or as a continuous bit
 * stream. The reader works out byte and shift for each bit from its cursor; the writer collects
 * bits in a flat array and cuts them into bytes at the end.
 */
#include "devices/DataFields.h"

namespace {
constexpr int GroupBits = 7;
constexpr uint8_t GroupMask = 0x7F;
} // namespace

uint32_t ReadGroups(const TMessageData& Data, size_t First, int Count)
{
    uint32_t value = 0;
    for (int i = 0; i < Count; ++i) {
        const size_t at = First + static_cast<size_t>(i);
        // Bytes 0x02 and 0x05 give (2 << 7) | 5 = 261. A missing byte still shifts, so the groups
        // before it keep their weight.
        value = (value << GroupBits) | (at < Data.size() ? Data[at] & GroupMask : 0u);
    }
    return value;
}

void WriteGroups(TMessageData& Data, size_t First, int Count, uint32_t Value)
{
    // Runs backwards because the lowest 7 bits belong in the last group; Value shifts even when a
    // byte is out of range.
    for (int i = Count - 1; i >= 0; --i) {
        const size_t at = First + static_cast<size_t>(i);
        if (at < Data.size())
            Data[at] = static_cast<uint8_t>(Value & GroupMask);
        Value >>= GroupBits;
    }
}

TBitReader::TBitReader(const TMessageData& Data, size_t FirstByte, size_t EndByte)
    : Bytes(Data), First(FirstByte), End(EndByte < Data.size() ? EndByte : Data.size())
{
}

bool TBitReader::BitAt(size_t Bit) const
{
    const size_t byte = First + Bit / GroupBits;
    if (byte >= End)
        return false;
    // Bit 9 is in the second byte (9 / 7 = 1) at place 2, so the shift is 4.
    const int shift = GroupBits - 1 - static_cast<int>(Bit % GroupBits);
    return (Bytes[byte] >> shift) & 1u;
}

uint32_t TBitReader::Take(int Bits)
{
    uint32_t value = 0;
    for (int i = 0; i < Bits; ++i)
        value = (value << 1) | (BitAt(Cursor++) ? 1u : 0u);
    return value;
}

void TBitWriter::Put(uint32_t Value, int Bits)
{
    for (int i = Bits - 1; i >= 0; --i) {
        // Shifting a 32-bit value by 32 or more is undefined, so higher places are written as 0.
        const bool bit = i < 32 && ((Value >> i) & 1u);
        if (Length < Capacity)
            Stream[Length] = bit;
        ++Length;
    }
}

void TBitWriter::Zero(int Bits) { Put(0, Bits); }

size_t TBitWriter::WriteTo(TMessageData& Data, size_t First) const
{
    const size_t used = Length < Capacity ? Length : Capacity;
    // Rounds up to whole bytes: 10 bits need (10 + 6) / 7 = 2.
    const size_t count = (used + GroupBits - 1) / GroupBits;
    size_t written = 0;
    for (size_t b = 0; b < count && First + b < Data.size(); ++b, ++written) {
        uint8_t byte = 0;
        for (int i = 0; i < GroupBits; ++i) {
            const size_t bit = b * GroupBits + static_cast<size_t>(i);
            byte = static_cast<uint8_t>((byte << 1) | (bit < used && Stream[bit] ? 1 : 0));
        }
        Data[First + b] = byte;
    }
    return written;
}
