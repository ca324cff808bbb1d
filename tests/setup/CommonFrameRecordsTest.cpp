/*
 * Tests that pin how a setup record of fifty 32-bit slots maps to its 200 stored bytes and back.
 * Named fields, indexed access through Slot and the setting table are three views of the same
 * storage, so the tests write through one view and read through another. The hex fixture fixes the
 * byte order: a change that still reads back what it wrote, but stores it differently, fails
 * against it.
 */
#include "setup/CommonFrameRecords.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// A record of defaults with marker values in three reserved slots (25, 43 and
// 49), as the preset file holds it: every slot little-endian.
const char* const DefaultsWithReservedMarkers = //
    "340000000f0000000a0000003200000028000000010000003200000019000000"
    "4f00000002000000000000001300000001000000190000000200000000000000"
    "1900000002000000000000003c00000001000000000000003c00000001000000"
    "00000000d4c3b2a1b40000001300000014000000320000001900000000000000"
    "330000007f000000320000000000000004000000000000000000000000000000"
    "0000000000000000000000000403020100000000000000000000000000000000"
    "00000000ccddeeff";

// Two hex digits make one byte. A text of the wrong length is reported as a failure, and the loop
// bound then keeps substr inside the text and leaves the remaining bytes at zero.
TKalvexProSetupRecord::TBytes FromHex(const std::string& Hex)
{
    TKalvexProSetupRecord::TBytes bytes{};
    EXPECT_EQ(Hex.size(), bytes.size() * 2);
    for (size_t i = 0; i < bytes.size() && 2 * i + 1 < Hex.size(); ++i)
        bytes[i] = static_cast<uint8_t>(std::stoi(Hex.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

} // namespace

TEST(SetupRecord, DefaultsFillTheSettingsAndLeaveReservedSlotsAlone)
{
    // Entry 25 is a placeholder, because the loop expects the marker 7 in that slot.
    const uint32_t expected[43] = {52, 15, 10, 50, 40, 1, 50, 25, 79, 2, 0, 19, 1, 25, 2,  0, 25, 2, 0, 60, 1, 0,
                                   60, 1,  0,  0,  180, 19, 20, 50, 25, 0, 51, 127, 50, 0, 4, 0, 0, 0, 0, 0, 0};
    TKalvexProSetupRecord record;
    // The markers are set before LoadDefaults, so clearing a reserved slot there would show.
    // Reserved2 begins at slot 43, which puts its index 3 at slot 46.
    record.Reserved1 = 7;
    record.Reserved2[3] = 9;
    record.LoadDefaults();
    for (size_t slot = 0; slot < 43; ++slot)
        EXPECT_EQ(record.Slot(slot), slot == 25 ? 7U : expected[slot]) << "slot " << slot;
    for (size_t slot = 43; slot < 50; ++slot)
        EXPECT_EQ(record.Slot(slot), slot == 46 ? 9U : 0U) << "slot " << slot;
}

TEST(SetupRecord, StartsAsAllZeros)
{
    const TKalvexProSetupRecord record;
    for (size_t slot = 0; slot < TKalvexProSetupRecord::SlotCount; ++slot)
        EXPECT_EQ(record.Slot(slot), 0U);
}

TEST(SetupRecord, WritesTheFixtureBytesLittleEndian)
{
    TKalvexProSetupRecord record;
    record.LoadDefaults();
    record.Reserved1 = 0xA1B2C3D4;
    record.Reserved2[0] = 0x01020304;
    record.Reserved2[6] = 0xFFEEDDCC;
    EXPECT_EQ(record.ToBytes(), FromHex(DefaultsWithReservedMarkers));
}

TEST(SetupRecord, ReadsTheFixtureBytesIntoNamedFieldsAndReservedSlots)
{
    const TKalvexProSetupRecord record = TKalvexProSetupRecord::FromBytes(FromHex(DefaultsWithReservedMarkers));
    EXPECT_EQ(record.AutoSyncVoltage, 52U);
    EXPECT_EQ(record.BatteryCapacity, 180U);
    EXPECT_EQ(record.DisplayParameter, 127U);
    EXPECT_EQ(record.BacklightMode, 4U);
    EXPECT_EQ(record.Reserved1, 0xA1B2C3D4U);
    EXPECT_EQ(record.Reserved2[0], 0x01020304U);
    EXPECT_EQ(record.Reserved2[6], 0xFFEEDDCCU);
    EXPECT_EQ(record.ToBytes(), FromHex(DefaultsWithReservedMarkers));
}

TEST(SetupRecord, EveryByteSurvivesTheRoundTrip)
{
    TKalvexProSetupRecord::TBytes bytes{};
    // The values run from 255 down to 56 without repeating, so a lost or swapped byte changes the
    // result. The first four, FF FE FD FC, read little-endian as 0xFCFDFEFF.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(255 - i);
    const TKalvexProSetupRecord record = TKalvexProSetupRecord::FromBytes(bytes);
    EXPECT_EQ(record.Slot(0), 0xFCFDFEFFU);
    EXPECT_EQ(record.ToBytes(), bytes);
    EXPECT_EQ(TKalvexProSetupRecord::FromBytes(record.ToBytes()), record);
}

TEST(SetupRecord, SettingTableCoversEverySlotButTheReservedInOrder)
{
    std::set<std::string> names;
    size_t previous = 0;
    for (size_t i = 0; i < KalvexProSettings.size(); ++i) {
        const TKalvexProSetting& setting = KalvexProSettings[i];
        // The first entry has no predecessor, and skipping it lets the table start at slot 0.
        if (i > 0) {
            EXPECT_GT(setting.Slot, previous);
        }
        previous = setting.Slot;
        EXPECT_NE(setting.Slot, 25U);
        EXPECT_LT(setting.Slot, 43U);
        EXPECT_TRUE(names.insert(setting.Name).second) << setting.Name;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(std::string(setting.Name).rfind("FUNC_", 0), 0U) << setting.Name;
        // The field is the one stored at the setting's slot.
        TKalvexProSetupRecord record;
        // The slot number in the low half makes the marker differ per setting, so a field pointer
        // paired with the wrong slot is caught.
        record.*setting.Field = 0x5A5A0000U + static_cast<uint32_t>(setting.Slot);
        EXPECT_EQ(record.Slot(setting.Slot), 0x5A5A0000U + setting.Slot) << setting.Name;
    }
    EXPECT_STREQ(KalvexProSettings.front().Name, "FUNC_AUTO_SYNC_VOLTAGE");
    // The table skips slot 25, so from there on an index is one less than its slot: entry 25 is
    // slot 26.
    EXPECT_STREQ(KalvexProSettings[25].Name, "FUNC_BATTERY_CAPACITY");
    EXPECT_STREQ(KalvexProSettings.back().Name, "FUNC_SETUP_LOCK");
}
