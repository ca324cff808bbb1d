#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Numbers and bit fields in a message's 7-bit data bytes, for every family
// and for the simulator that plays them. Two layouts occur on the bus:
// - groups: a number cut into 7-bit groups, most significant group first;
// - a bit stream: the 7 bits of each data byte, bytes in order, most
//   significant bit first, with fields following each other without gaps.

using TMessageData = std::array<uint8_t, 128>;

// Count groups from Data[First], unsigned. Bytes past the 128 read as 0.
uint32_t ReadGroups(const TMessageData& Data, size_t First, int Count);

// Value into Count groups from Data[First]; its bits above 7 x Count are
// lost. Groups past the 128 bytes are not written.
void WriteGroups(TMessageData& Data, size_t First, int Count, uint32_t Value);

// Reads fields from the bit stream of Data[First] up to (not including)
// Data[End]. Bits past End read as 0, so a short message gives zero fields
// rather than another message's leftovers.
class TBitReader {
public:
    TBitReader(const TMessageData& Data, size_t First, size_t End);
    // The next Bits bits (at most 32) as an unsigned number.
    uint32_t Take(int Bits);
    void Skip(int Bits) { Cursor += static_cast<size_t>(Bits > 0 ? Bits : 0); }
    size_t Position() const { return Cursor; }

private:
    bool BitAt(size_t Bit) const;
    const TMessageData& Bytes;
    size_t First;
    size_t End;
    size_t Cursor = 0;
};

// Builds a bit stream field by field, then cuts it into data bytes.
class TBitWriter {
public:
    // Value in Bits bits (at most 32): padded with zeros in front when
    // narrower, its upper bits lost when wider.
    void Put(uint32_t Value, int Bits);
    void Zero(int Bits);
    size_t Bits() const { return Length; }
    // The stream into Data from First, the last byte padded with zeros;
    // returns the number of bytes it fills. Bytes past 128 are dropped.
    size_t WriteTo(TMessageData& Data, size_t First) const;

private:
    static constexpr size_t Capacity = 128 * 7;
    std::array<bool, Capacity> Stream{};
    size_t Length = 0;
};
