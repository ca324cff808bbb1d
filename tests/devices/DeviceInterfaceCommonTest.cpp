/*
 * Checks how values are packed into messages and unpacked from replies, seven bits to a byte.
 * PackMessage cuts a value into groups, UnpackValue joins them again and can read one bit as a
 * sign, and UnpackFlaggedValue first splits off a leading flag byte. The last test covers the
 * small helpers for parameter records and texts.
 */
#include "devices/DeviceInterfaceCommon.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// The bytes after the given ones stay zero; more than 128 would not fit.
std::array<uint8_t, 128> Bytes(std::vector<uint8_t> bytes)
{
    std::array<uint8_t, 128> data{};
    std::copy(bytes.begin(), bytes.end(), data.begin());
    return data;
}
} // namespace

TEST(PackMessage, CutsTheValueIntoSevenBitGroupsMostSignificantFirst)
{
    const TZelLinkMessage m = PackMessage(0, 0, 127, 65, 300, 2);
    EXPECT_EQ(m.Start, 0x80);
    EXPECT_EQ(m.Address, 0);
    EXPECT_EQ(m.DeviceType, 127);
    EXPECT_EQ(m.Code, 65);
    ASSERT_EQ(m.DataLength, 2);
    // 300 = 2 * 128 + 44.
    EXPECT_EQ(m.Data[0], 2);
    EXPECT_EQ(m.Data[1], 44);

    // With length 0 the value is dropped, as for a plain command.
    EXPECT_EQ(PackMessage(0, 0, 127, 1, 12345, 0).DataLength, 0);

    // Negative values go out as their two's-complement bits.
    const TZelLinkMessage negative = PackMessage(0, 0, 127, 1, -1, 3);
    EXPECT_EQ(std::vector<uint8_t>(negative.Data.begin(), negative.Data.begin() + 3), (std::vector<uint8_t>{127, 127, 127}));

    // Groups shifted by 64 bits or more are 0.
    const TZelLinkMessage wide = PackMessage(0, 0, 127, 1, -1, 11);
    // Of eleven groups the first is shifted by 70 bits and the second by 63, so only the second
    // still gets a bit of the 64-bit value.
    EXPECT_EQ(wide.Data[0], 0);
    EXPECT_EQ(wide.Data[1], 1);   // bit 63 alone
    EXPECT_EQ(wide.Data[10], 127);

    // The length is capped at the size of the data array.
    EXPECT_EQ(PackMessage(0, 0, 127, 1, 0, 200).DataLength, 128);
}

struct UnpackCase {
    std::vector<uint8_t> Bytes;
    // The number of the bit that marks a negative value, or -1 for unsigned.
    int32_t SignBit;
    int32_t Expected;
};

TEST(UnpackValue, ReadsGroupsAndSignMagnitude)
{
    // In {4, 0, 5} the first group is shifted by 14, so 4 becomes 65536, which is bit 16. Read as
    // a sign it leaves -5, unsigned it gives 65541.
    const UnpackCase cases[] = {
        {{2, 44}, -1, 300},
        {{4, 0, 5}, 16, -5},      // bit 16 set: magnitude 5
        {{0, 0, 5}, 16, 5},
        {{4, 0, 5}, -1, 65541},   // unsigned keeps every bit
        {{4, 0, 5}, 20, 65541},   // sign bit clear: bits above it stay
        {{}, -1, 0},
        {{0x7F, 0x7F, 0x7F, 0x7F, 0x7F}, -1, -1}, // 35 bits in 32-bit arithmetic
        {{0, 64, 0, 0, 9}, 27, -9},  // bit 27 is the top bit of the second group
    };
    // Received and expected length are both the case's own size, so the length check passes.
    for (const auto& c : cases)
        EXPECT_EQ(UnpackValue(Bytes(c.Bytes), static_cast<int32_t>(c.Bytes.size()), static_cast<int32_t>(c.Bytes.size()), c.SignBit), c.Expected);
}

TEST(UnpackValue, TheWrongLengthIsAReceptionError)
{
    try {
        UnpackValue(Bytes({2, 44}), 2, 3, -1);
        FAIL() << "no error for a short reply";
    } catch (const EGeneralCommError& e) {
        EXPECT_STREQ(e.what(), "Error in message reception!");
    }
    int32_t flags = -1;
    EXPECT_THROW(UnpackFlaggedValue(Bytes({1, 2, 3, 4}), 4, 5, -1, flags), EGeneralCommError);
    // A refused reply leaves the caller's flags as they were.
    EXPECT_EQ(flags, -1);
}

TEST(UnpackFlaggedValue, SeparatesTheFlagByte)
{
    int32_t flags = 0;
    EXPECT_EQ(UnpackFlaggedValue(Bytes({1, 0, 0, 2, 44}), 5, 5, -1, flags), 300);
    EXPECT_EQ(flags, 1);
    // The sign bit is counted without the flag byte: 64 shifted by 21 is bit 27.
    EXPECT_EQ(UnpackFlaggedValue(Bytes({1, 64, 0, 0, 7}), 5, 5, 27, flags), -7);
    EXPECT_EQ(UnpackFlaggedValue(Bytes({0x7F, 5}), 2, 2, -1, flags), 5);
    EXPECT_EQ(flags, 0x7F);
}

TEST(PackAndUnpack, RoundTripUnsignedValues)
{
    // Four groups hold 28 bits, and 268435455 is the largest value that fits.
    for (int64_t value : {0LL, 1LL, 127LL, 128LL, 300LL, 65535LL, 2097151LL, 268435455LL}) {
        const TZelLinkMessage m = PackMessage(0, 0, 127, 1, value, 4);
        EXPECT_EQ(UnpackValue(m.Data, m.DataLength, 4, -1), value);
    }
}

TEST(ParameterHelpers, FillInOrderAndSayYesNoOnOff)
{
    // The arguments differ from one another, so two swapped fields would show.
    const TDeviceParameter p = MakeParameter("Parameter", "Battery", "Voltage", "23.5", "V", 235, 0, 999, 1);
    EXPECT_EQ(p.Group, "Parameter");
    EXPECT_EQ(p.Subgroup, "Battery");
    EXPECT_EQ(p.Caption, "Voltage");
    EXPECT_EQ(p.ValueText, "23.5");
    EXPECT_EQ(p.Units, "V");
    EXPECT_EQ(p.Value, 235);
    EXPECT_EQ(p.Minimum, 0);
    EXPECT_EQ(p.Maximum, 999);
    EXPECT_EQ(p.Decimals, 1);
    EXPECT_EQ(YesNoText(true), "Yes");
    EXPECT_EQ(YesNoText(false), "No");
    EXPECT_EQ(OnOffText(true), "On");
    EXPECT_EQ(OnOffText(false), "Off");
}
