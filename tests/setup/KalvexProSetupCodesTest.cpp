/*
 * Fixed-point conversion between stored codes and edit-box text is tested here. A value is base
 * plus code times step, held as an integer in units of the last shown digit. ValidateFixed tidies
 * typed text into a representable value, ParseFixed turns that text into a code, and BoxText goes
 * from code to text with each box's own base, step and words. The list tests fix item positions.
 */
#include "setup/KalvexProSetupCodes.h"

#include <gtest/gtest.h>

TEST(FormatFixed, PutsThePointBeforeTheLastDigits)
{
    // 80 + 52 * 1 = 132, and one decimal makes it 13.2. The last case reaches 42949673750 before
    // the point is placed, which does not fit in 32 bits.
    EXPECT_EQ(FormatFixed(52, 80, 1, 1), "13.2");
    EXPECT_EQ(FormatFixed(5, 0, 1, 2), "0.05");
    EXPECT_EQ(FormatFixed(0, 0, 1, 1), "0.0");
    EXPECT_EQ(FormatFixed(0, -20, 1, 0), "-20");
    EXPECT_EQ(FormatFixed(52, 400, 5, 1), "66.0");
    EXPECT_EQ(FormatFixed(0xFFFFFFFFLL, 800, 10, 1), "4294967375.0");
}

// Base, Step and Max share the unit of the last decimal. Max limits the value and not the code:
// 330 with one decimal is 33.0, which from base 80 is code 250.
struct ValidateCase {
    const char* Typed;
    int64_t Base, Step;
    int Decimals;
    int64_t Max;
    const char* Text;
};

TEST(ValidateFixed, CleansRoundsToTheStepAndLimits)
{
    // 66.2 is 662, or 52.4 steps of 5 above 400, so it becomes step 52 and 66.0. A comma counts as
    // a point, text after a second point is dropped, and a minus counts wherever it stands. A
    // negative half goes away from zero: -2.5 gives -3.
    const ValidateCase cases[] = {
        {"13.26", 80, 1, 1, 330, "13.3"},
        {"40", 80, 1, 1, 330, "33.0"},
        {"5", 80, 1, 1, 330, "8.0"},
        {"66.2", 400, 5, 1, 1650, "66.0"},
        {"66.25", 400, 5, 1, 1650, "66.5"}, // exactly half a step goes up
        {"1,5", 5, 1, 1, 100, "1.5"},
        {"1.2.3", 5, 1, 1, 100, "1.2"},
        {"5-", -20, 1, 0, 50, "-5"},
        {"-2.5", -20, 1, 0, 50, "-3"},
        {"12.5", 0, 1, 0, 99, "13"},
        {"abc", 0, 1, 0, 99, "0"},
        {"", 0, 1, 0, 99, "0"},
        {".", 0, 1, 0, 99, "0"},
        {"-.", -20, 1, 0, 50, "0"},
        {"1.005", 0, 1, 2, 150, "1.01"}, // decided on the digits, not on a binary fraction
        {"0.0049999", 0, 1, 2, 100, "0.00"},
        {"99999999999999999999999999", 20, 1, 0, 9990, "9990"},
        {"-99999999999999999999999999", 800, 10, 1, 3300, "80.0"},
        {"0000000000000000000000000012", 0, 1, 0, 99, "12"},
    };
    for (const ValidateCase& c : cases) {
        const auto text = ValidateFixed(c.Typed, c.Base, c.Step, c.Decimals, c.Max);
        ASSERT_TRUE(text.has_value()) << c.Typed;
        EXPECT_EQ(*text, c.Text) << c.Typed;
    }
}

TEST(ValidateFixed, RefusesALoneMinusSign)
{
    // Other characters are dropped first, so these come down to a minus without digits or point.
    // Text with nothing left, such as "abc", is accepted as 0 instead.
    for (const char* typed : {"-", "--", " - ", "x-y"})
        EXPECT_FALSE(ValidateFixed(typed, 0, 1, 0, 99).has_value()) << typed;
}

TEST(ParseFixed, GivesTheCodeOfAFormattedText)
{
    // No number of decimals is passed, so the text must already carry its full count, as
    // FormatFixed writes it. "66.0" is 660, and (660 - 400) / 5 gives 52.
    EXPECT_EQ(ParseFixed("13.3", 80, 1), 53);
    EXPECT_EQ(ParseFixed("66.0", 400, 5), 52);
    EXPECT_EQ(ParseFixed("-5", -20, 1), 15);
    EXPECT_EQ(ParseFixed("", 0, 1), 0);
}

TEST(ContainsWord, FindsTheWordInAnyLetterCase)
{
    EXPECT_TRUE(ContainsWord("full", "FULL"));
    EXPECT_TRUE(ContainsWord("is Off now", "OFF"));
    EXPECT_FALSE(ContainsWord("O F F", "OFF"));
}

TEST(VoltageFactor, FollowsThePrescalerUnlessTheInputIsExtended)
{
    // An unknown prescaler code, such as 3, falls back to 1. The extended input gives 2 even when
    // the prescaler would give 5.
    EXPECT_EQ(VoltageFactor(false, 0), 1);
    EXPECT_EQ(VoltageFactor(false, 1), 5);
    EXPECT_EQ(VoltageFactor(false, 2), 10);
    EXPECT_EQ(VoltageFactor(false, 3), 1);
    EXPECT_EQ(VoltageFactor(true, 1), 2);
}

struct ShownCase {
    int Box;
    uint32_t Code;
    int K;
    const char* Text;
};

TEST(BoxText, ShowsCodesWordsAndCapacityRanges)
{
    // The factor scales base and step together: (80 + 52) * 2 = 264 shows as 26.4. Box 10 ignores
    // it. Code 2280 lies past the last capacity and still continues the step of 10.
    const ShownCase cases[] = {
        {1, 52, 1, "13.2"},   {1, 52, 5, "66.0"},    {1, 52, 2, "26.4"},    {10, 25, 5, "10.5"},
        {7, 99, 1, "100"},    {7, 100, 1, "FULL"},   {15, 0, 1, "OFF"},     {15, 50, 1, "0.50"},
        {17, 0, 1, "OFF"},    {17, 250, 1, "25.0"},  {12, 979, 1, "999"},   {12, 980, 1, "1000"},
        {12, 1779, 1, "4995"}, {12, 1780, 1, "5000"}, {12, 2279, 1, "9990"}, {12, 2280, 1, "10000"},
        {4, 40, 1, "20"},     {16, 25, 1, "1.25"},
    };
    for (const ShownCase& c : cases)
        EXPECT_EQ(BoxText(SetupEditBoxes[static_cast<size_t>(c.Box - 1)], c.Code, c.K), c.Text)
            << "Edit" << c.Box << " code " << c.Code;
}

TEST(SetupLists, HoldTheirItemsInOrder)
{
    // An item's position determines the code stored for it, so inserting or moving an item would
    // change what existing records mean.
    EXPECT_EQ(SecondsItems.size(), 12U);
    EXPECT_EQ(DelayItems.size(), 13U);
    EXPECT_EQ(DelayItems.front(), "0");
    EXPECT_EQ(DelayItems.back(), "300");
    EXPECT_EQ(ContactItems.size(), 9U);
    EXPECT_EQ(ContactItems[8], "External 8");
    ASSERT_EQ(MinimumTimeItems.size(), 20U);
    EXPECT_EQ(MinimumTimeItems[11], "4:00");
    EXPECT_EQ(MinimumTimeItems.back(), "12:00");
    ASSERT_EQ(MaximumTimeItems.size(), 20U);
    EXPECT_EQ(MaximumTimeItems.front(), "0:05");
    EXPECT_EQ(MaximumTimeItems.back(), "--:--");
    ASSERT_EQ(ShuntAmpItems.size(), 89U);
    EXPECT_EQ(ShuntAmpItems[15], "25");
    EXPECT_EQ(ShuntAmpItems[16], "30");
    EXPECT_EQ(ShuntAmpItems[30], "100");
    EXPECT_EQ(ShuntAmpItems[50], "500"); // the default rating
    EXPECT_EQ(ShuntAmpItems[60], "1000");
    EXPECT_EQ(ShuntAmpItems[61], "1100");
    EXPECT_EQ(ShuntAmpItems.back(), "9000");
}
