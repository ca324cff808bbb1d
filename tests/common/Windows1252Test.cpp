/*
 * Checks the conversion between UTF-8 and Windows-1252 both ways, with refused input.
 */
#include "common/Windows1252.h"

#include <gtest/gtest.h>

TEST(Windows1252, ConvertsBothWaysAndRefusesWhatItCannotHold)
{
    std::string bytes;
    ASSERT_TRUE(Utf8ToWindows1252("A\u00E9\u20AC\u0178", bytes));
    EXPECT_EQ(bytes, "A\xE9\x80\x9F");
    EXPECT_EQ(Windows1252ToUtf8(bytes), "A\u00E9\u20AC\u0178");
    EXPECT_FALSE(Utf8ToWindows1252("\u4E2D", bytes));
    // A refused conversion must also clear the bytes left by the earlier one.
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(Utf8ToWindows1252("\xFF", bytes)); // not UTF-8
    // The undefined bytes still survive a round trip.
    ASSERT_TRUE(Utf8ToWindows1252(Windows1252ToUtf8("\x81\x8D"), bytes));
    EXPECT_EQ(bytes, "\x81\x8D");
}
