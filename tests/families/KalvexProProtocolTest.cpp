/*
 * Checks the tables and byte coding behind the function groups, without a monitor or a link.
 * FunctionGroupLayout picks the fields of a group for a version, WriteFunctionGroup turns setting
 * codes into data bytes by that layout, and ReadFunctionGroup turns them back. The tests hold the
 * layouts, the lengths and the Settings table to each other, so a setting added in one place must
 * be added in the others.
 */
#include "families/KalvexProProtocol.h"

#include <gtest/gtest.h>

#include <string>

using namespace KalvexPro;

TEST(KalvexProProtocol, EverySettingTravelsInExactlyOneFunctionGroup)
{
    // An unknown version and both sides of the change of layout.
    for (int32_t version : {-1, NewerVersion - 1, NewerVersion}) {
        int seen[SettingCount] = {};
        for (int group = 1; group <= FunctionGroupCount; ++group) {
            const TFunctionGroupLayout* layout = FunctionGroupLayout(group, version);
            ASSERT_NE(layout, nullptr);
            EXPECT_EQ(layout->Group, group);
            // A count of 0 would mean a setting that is never sent, 2 one that is carried twice.
            for (uint8_t i = 0; i < layout->FieldCount; ++i)
                ++seen[layout->Fields[i].Index];
        }
        for (int index = 0; index < SettingCount; ++index)
            EXPECT_EQ(seen[index], 1) << "setting " << index << " version " << version;
    }
    // Groups run from 1 to 6; outside that range there is no layout, so check the pointer before
    // using it.
    EXPECT_EQ(FunctionGroupLayout(0, NewerVersion), nullptr);
    EXPECT_EQ(FunctionGroupLayout(7, NewerVersion), nullptr);
}

TEST(KalvexProProtocol, DataLengthsCountTheLeadingByte)
{
    const uint8_t older[] = {8, 9, 9, 9, 10, 11};
    // Only group 5 differs, growing from 10 to 11 bytes.
    const uint8_t newer[] = {8, 9, 9, 9, 11, 11};
    for (int group = 1; group <= FunctionGroupCount; ++group) {
        EXPECT_EQ(FunctionGroupLayout(group, NewerVersion - 1)->DataLength(), older[group - 1]) << group;
        EXPECT_EQ(FunctionGroupLayout(group, NewerVersion)->DataLength(), newer[group - 1]) << group;
    }
    EXPECT_EQ(HistoryPartDataLength(1), 25);
    EXPECT_EQ(HistoryPartDataLength(2), 11);
}

TEST(KalvexProProtocol, SettingNamesAreUniqueAndSkipTheUnnamedSlot)
{
    for (const TSetting& a : Settings) {
        EXPECT_NE(a.Index, UnnamedSetting) << a.Name;
        EXPECT_LE(a.Largest, a.LargestNewer) << a.Name;
        for (const TSetting& b : Settings)
            if (&a != &b) {
                // Compared as strings, since comparing the bare pointers would not compare the
                // text.
                EXPECT_NE(std::string(a.Name), std::string(b.Name));
                EXPECT_NE(a.Index, b.Index) << a.Name << " " << b.Name;
            }
    }
    // One entry fewer than there are slots, because the unnamed slot has none.
    EXPECT_EQ(std::size(Settings), static_cast<size_t>(SettingCount - 1));
}

TEST(KalvexProProtocol, FunctionGroupRoundTripsThroughItsBytes)
{
    TSettingCodes codes{};
    // Gives neighbouring settings different values that fit in seven bits: setting 3 gets 111,
    // setting 4 gets 148 - 128 = 20. A swapped field would show.
    for (int i = 0; i < SettingCount; ++i)
        codes[static_cast<size_t>(i)] = (i * 37) % 128;
    // 2279 and 250 are too large for one byte below 0x80, so these two settings test fields wider
    // than a byte.
    codes[26] = 2279;
    codes[31] = 250;
    std::array<uint8_t, 128> data{};
    TSettingCodes back{};
    for (int group = 1; group <= FunctionGroupCount; ++group) {
        const TFunctionGroupLayout& layout = *FunctionGroupLayout(group, NewerVersion);
        EXPECT_EQ(WriteFunctionGroup(layout, codes, data), layout.DataLength());
        EXPECT_EQ(data[0], group);
        for (size_t i = 0; i < layout.DataLength(); ++i)
            EXPECT_LT(data[i], 0x80);
        // Each group fills in only its own settings, so back equals codes only after all six.
        ReadFunctionGroup(layout, data, back);
    }
    EXPECT_EQ(back, codes);
}
