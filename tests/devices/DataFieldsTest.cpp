/*
 * Checks the two ways of storing numbers in a message whose bytes carry seven bits each.
 * WriteGroups and ReadGroups give a value whole bytes, while TBitWriter and TBitReader pack fields
 * of any width one after another, both with the most significant bits first. The table tests
 * write, compare the bytes and read back, and the others cover the end of the message.
 */
#include "devices/DataFields.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Bytes not listed are zero. The list must fit the message, as its length is not checked.
TMessageData Bytes(std::initializer_list<uint8_t> List)
{
    TMessageData data{};
    size_t i = 0;
    for (uint8_t b : List)
        data[i++] = b;
    return data;
}

struct TGroupCase {
    uint32_t Value;
    int Count;
    std::vector<uint8_t> Expected;
};

class GroupsTest : public ::testing::TestWithParam<TGroupCase> {};

TEST_P(GroupsTest, WriteThenReadGivesTheValueCutToItsGroups)
{
    const TGroupCase& c = GetParam();
    TMessageData data{};
    // A filler other than zero makes a stray write next to the field visible.
    data.fill(0x55);
    WriteGroups(data, 3, c.Count, c.Value);
    for (size_t i = 0; i < c.Expected.size(); ++i)
        EXPECT_EQ(data[3 + i], c.Expected[i]) << "group " << i;
    EXPECT_EQ(data[2], 0x55) << "nothing before the field";
    EXPECT_EQ(data[3 + c.Expected.size()], 0x55) << "nothing after the field";
    // Five groups hold 35 bits, enough for the whole value, and a shift by 32 or more would be
    // undefined. With one group, 128 & 127 leaves 0.
    const uint32_t kept = c.Count * 7 >= 32 ? c.Value : c.Value & ((1u << (7 * c.Count)) - 1);
    EXPECT_EQ(ReadGroups(data, 3, c.Count), kept);
}

INSTANTIATE_TEST_SUITE_P(Table, GroupsTest,
    ::testing::Values(TGroupCase{0, 1, {0}}, TGroupCase{127, 1, {127}},
        TGroupCase{200, 2, {1, 72}},                   // a capacity of 180 Ah travels as 200
        TGroupCase{128, 1, {0}},                       // wider than its field: the top bit is lost
        TGroupCase{65535, 3, {3, 127, 127}},           // a password, bits 14..20 first
        TGroupCase{0x0FFFFFFF, 4, {127, 127, 127, 127}}));

TEST(GroupsTest, HighBitsOfTheBytesAreIgnoredAndTheEndReadsZero)
{
    TMessageData data = Bytes({0x81, 0xFF});
    // The top bit of each byte is dropped: 0x81 gives 1 and 0xFF gives 127, together 255.
    EXPECT_EQ(ReadGroups(data, 0, 2), (1u << 7) | 127u);
    data[127] = 5;
    EXPECT_EQ(ReadGroups(data, 127, 2), 5u << 7) << "a field running past the 128 bytes reads zeros there";
    WriteGroups(data, 127, 2, 0x3FFF); // must not write past the end
    EXPECT_EQ(data[127], 127);
}

// Fields in stream order: (value, bits); then the bytes they make.
struct TStreamCase {
    const char* What;
    std::vector<std::pair<uint32_t, int>> Fields;
    std::vector<uint8_t> Expected;
};

class BitStreamTest : public ::testing::TestWithParam<TStreamCase> {};

TEST_P(BitStreamTest, FieldsMakeTheBytesAndReadBack)
{
    const TStreamCase& c = GetParam();
    TBitWriter writer;
    for (const auto& [value, bits] : c.Fields)
        writer.Put(value, bits);
    TMessageData data{};
    data.fill(0x7F);
    const size_t written = writer.WriteTo(data, 2);
    ASSERT_EQ(written, c.Expected.size()) << c.What;
    for (size_t i = 0; i < c.Expected.size(); ++i)
        EXPECT_EQ(data[2 + i], c.Expected[i]) << c.What << ": byte " << i;
    EXPECT_EQ(data[2 + written], 0x7F) << c.What << ": nothing written after the stream";

    TBitReader reader(data, 2, 2 + written);
    for (const auto& [value, bits] : c.Fields) {
        // The full width is treated apart because shifting a 32-bit one by 32 is undefined.
        const uint32_t kept = bits >= 32 ? value : value & ((1u << bits) - 1);
        EXPECT_EQ(reader.Take(bits), kept) << c.What << ": field of " << bits << " bits";
    }
}

// Bits fill each byte from bit 6 down, and the last byte is padded with zeros. The fourteen bits
// after 1010 make 1010101, 0101010 and 1010, that is 0x55, 0x2A and, padded, 0x50.
INSTANTIATE_TEST_SUITE_P(Table, BitStreamTest,
    ::testing::Values(
        TStreamCase{"one bit", {{1, 1}}, {0x40}},
        TStreamCase{"seven bits fill one byte", {{0x55, 7}}, {0x55}},
        TStreamCase{"a field across two bytes", {{0, 6}, {1, 1}, {0, 1}, {63, 6}}, {0x01, 0x3F}},
        TStreamCase{"fourteen bits after four", {{0xA, 4}, {0x2AAA, 14}}, {0x55, 0x2A, 0x50}},
        TStreamCase{"a value wider than its field loses its upper bits", {{0xFF, 4}}, {0x78}},
        TStreamCase{"zeros in front of a narrow value", {{1, 14}}, {0x00, 0x01}},
        TStreamCase{"thirty-two bits", {{0x80000001u, 32}}, {0x40, 0x00, 0x00, 0x00, 0x08}}));

TEST(BitStreamTest, BitsPastTheEndOfTheMessageReadAsZero)
{
    TMessageData data{};
    data.fill(0x7F);
    // The end position is exclusive.
    TBitReader reader(data, 1, 3); // two bytes: 14 bits of ones
    EXPECT_EQ(reader.Take(10), 0x3FFu);
    EXPECT_EQ(reader.Take(8), 0xFu << 4) << "four ones, then the missing bytes as zeros";
    reader.Skip(100);
    EXPECT_EQ(reader.Take(32), 0u);
}

TEST(BitStreamTest, ZeroFieldsAreWrittenAndSkipped)
{
    TBitWriter writer;
    writer.Zero(6);
    writer.Put(1, 1);
    writer.Zero(1);
    writer.Put(45, 6);
    writer.Zero(56);
    // 6 + 1 + 1 + 6 + 56 bits are 70, which fill ten bytes exactly.
    EXPECT_EQ(writer.Bits(), 70u);
    TMessageData data{};
    data.fill(0x7F);
    EXPECT_EQ(writer.WriteTo(data, 1), 10u);
    TBitReader reader(data, 1, 11);
    reader.Skip(6);
    EXPECT_EQ(reader.Take(1), 1u);
    reader.Skip(1);
    EXPECT_EQ(reader.Take(6), 45u);
    // The message was filled with ones, so zeros here show that Zero really writes its bits.
    EXPECT_EQ(reader.Take(32), 0u);
}

} // namespace
