#include "common/Common.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

TEST(ZeroPad, PadsToWidthAndNeverCuts)
{
    EXPECT_EQ(ZeroPad(7, 3), "007");
    EXPECT_EQ(ZeroPad(1234, 3), "1234");
    EXPECT_EQ(ZeroPad(34, 3), "034");
    EXPECT_EQ(ZeroPad(0, 0), "0");
}

struct FixedCase {
    int64_t Number;
    int Decimals;
    const char* Text;
};

TEST(FixedToText, FormatsEveryShape)
{
    const FixedCase cases[] = {
        {1250, 2, "12.50"}, {5, 2, "0.05"}, {12, 2, "0.12"}, {-7, 1, "-0.7"}, {42, 0, "42"},
        {0, 2, "0.00"}, {-5, 0, "-5"}, {100, 2, "1.00"}, {-1250, 3, "-1.250"}, {123, -1, "123"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FixedToText(static_cast<int32_t>(c.Number), c.Decimals), c.Text) << c.Number << "/" << c.Decimals;
        EXPECT_EQ(Fixed64ToText(c.Number, c.Decimals), c.Text) << c.Number << "/" << c.Decimals;
    }
    EXPECT_EQ(FixedToText(std::numeric_limits<int32_t>::min(), 2), "-21474836.48");
    EXPECT_EQ(Fixed64ToText(std::numeric_limits<int64_t>::min(), 0), "-9223372036854775808");
    EXPECT_EQ(Fixed64ToText(12345678901234LL, 3), "12345678901.234");
}

struct ParseCase {
    const char* Text;
    int Decimals;
    int64_t Expected;
};

TEST(TextToFixed, KeepsDigitsAndFirstSeparatorOnly)
{
    const ParseCase cases[] = {
        {"", 0, 0},
        {"-3", 0, 3},             // the minus sign is dropped on purpose
        {"1.2.3", 1, 12},         // reads 1.23
        {"1,25", 2, 125},
        {"Device ID 34", 0, 34},
        {"12.5", 0, 13},          // halves away from zero
        {"2.675", 2, 268},        // no binary rounding surprise at two decimals
        {".", 2, 0},
        {",5", 1, 5},
        {"abc", 3, 0},
        {"1,2.5", 1, 13},         // the comma came first: 1.25, the dot is dropped
        {"99999999999999999999999", 0, std::numeric_limits<int64_t>::max()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextToFixed(c.Text, c.Decimals), c.Expected) << '"' << c.Text << '"';
}

TEST(RoundHalfAway, HalvesGoAwayFromZero)
{
    EXPECT_EQ(RoundHalfAway(2.5), 3);
    EXPECT_EQ(RoundHalfAway(-2.5), -3);
    EXPECT_EQ(RoundHalfAway(0.49), 0);
    EXPECT_EQ(RoundHalfAway(-0.5), -1);
    EXPECT_EQ(RoundHalfAway(-0.49), 0);
    EXPECT_EQ(RoundHalfAway(1e300), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(RoundHalfAway(-1e300), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(RoundHalfAway(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(Clamp, LimitsToRangeWhicheverBoundIsSmaller)
{
    EXPECT_EQ(Clamp(250, 0, 300), 250);
    EXPECT_EQ(Clamp(0, 250, -1), 0);
    EXPECT_EQ(Clamp(0, 250, 100), 100);
    EXPECT_EQ(Clamp(0, 250, 250), 250);
}

struct IntegerCase {
    std::string Text;
    std::optional<int32_t> Bare;    // blanks refused: the settings file, the device table
    std::optional<int32_t> Trimmed; // blanks around ignored: the production record
};

// The union of what the program's integer fields have taken and refused.
TEST(ParseInteger, TakesOnlyASignedDecimalInThe32BitRange)
{
    const std::optional<int32_t> no;
    const IntegerCase cases[] = {
        {"0", 0, 0},
        {"5", 5, 5},
        {"-5", -5, -5},
        {"+5", 5, 5},
        {"-0", 0, 0},
        {"007", 7, 7},
        {"000000000000000000042", 42, 42},
        {"2147483647", 2147483647, 2147483647},
        {"-2147483648", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()},
        {"2147483648", no, no},
        {"-2147483649", no, no},
        {"99999999999999999999", no, no},
        {"", no, no},
        {"-", no, no},
        {"+", no, no},
        {"+-5", no, no},
        {"--5", no, no},
        {"- 5", no, no},
        {"0x10", no, no},
        {"1e3", no, no},
        {"1.0", no, no},
        {"1,000", no, no},
        {"1 000", no, no},
        {"5a", no, no},
        {"a5", no, no},
        {"many", no, no},
        {" 5", no, 5},
        {"5 ", no, 5},
        {"\t5", no, 5},
        {"5\r\n", no, 5},
        {" \t-5\v\f ", no, -5},
        {" ", no, no},
        {"\t", no, no},
        {std::string("5\0", 2), no, no},
        {"\xc2\xa0" "5", no, no},     // a no-break space is no blank
        {"\xef\xbc\x95", no, no},     // nor is a full-width digit a digit
        {"\x1c" "5", no, no},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(EscapeControls(c.Text));
        EXPECT_EQ(ParseInteger(c.Text), c.Bare);
        EXPECT_EQ(ParseInteger(c.Text, TIntegerBlanks::Trimmed), c.Trimmed);
    }
}

TEST(TextToInteger, RaisesTheConversionErrorWithTheText)
{
    EXPECT_EQ(TextToInteger("-17"), -17);
    try {
        TextToInteger("x1");
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "'x1' is not a valid integer value");
    }
    EXPECT_THROW(TextToInteger(" 5"), std::invalid_argument);
}

TEST(BooleanTexts, ReadAndWrite)
{
    EXPECT_TRUE(IsTrueText("True"));
    EXPECT_TRUE(IsTrueText("tRUE"));
    EXPECT_FALSE(IsTrueText("True "));
    EXPECT_FALSE(IsTrueText("1"));
    EXPECT_FALSE(IsTrueText(""));
    EXPECT_EQ(BoolToText(true), "True");
    EXPECT_EQ(BoolToText(false), "False");
    EXPECT_TRUE(IsNonZero(int32_t{-1}));
    EXPECT_FALSE(IsNonZero(uint8_t{0}));
}

struct SubstringCase {
    const char* Pattern;
    const char* Text;
    bool Found;
};

TEST(ContainsSubstring, SingleScanWithoutBacktracking)
{
    const SubstringCase cases[] = {
        {"COM1", "COM1,COM2", true},
        {"COM1", "COM10", true},
        {"COM1", "COM2,COM10", true},
        {"COM3", "COM2,COM10", false},
        {"ab", "aab", true},
        {"aab", "aaab", false}, // a partial match that breaks is not revisited
        {"com1", "COM1", false},
        {"COM1", "", false},
        {"COM1", "COM", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContainsSubstring(c.Pattern, c.Text), c.Found) << c.Pattern << " in " << c.Text;
}

TEST(LastIndexOfItem, FindsLastExactMatch)
{
    const std::vector<std::string> list{"A", "B", "A"};
    EXPECT_EQ(LastIndexOfItem(list, "A"), 2);
    EXPECT_EQ(LastIndexOfItem(list, "B"), 1);
    EXPECT_EQ(LastIndexOfItem(list, "a"), -1);
    EXPECT_EQ(LastIndexOfItem({}, "A"), -1);
}

TEST(InstallerLockCode, IgnoresLetterCaseAndStartsFromZero)
{
    EXPECT_EQ(InstallerLockCode(""), 0);
    EXPECT_EQ(InstallerLockCode("secret9"), InstallerLockCode("SECRET9"));
    EXPECT_EQ(InstallerLockCode("Q"), 'Q' - LockCodeScheme::CharacterOffset);
    EXPECT_EQ(InstallerLockCode("q"), 'Q' - LockCodeScheme::CharacterOffset);
    EXPECT_NE(InstallerLockCode("AB"), InstallerLockCode("BA"));
}

TEST(InstallerLockCode, FitsTheMonitorForLongPasswordsOfAnyBytes)
{
    // Worst cases: every byte value, at every position up to 64 characters.
    for (int byte = 0; byte < 256; ++byte) {
        for (size_t length : {1u, 8u, 17u, 63u, 64u}) {
            const int32_t code = InstallerLockCode(std::string(length, static_cast<char>(byte)));
            EXPECT_GE(code, 0);
            EXPECT_LE(code, 65535);
        }
    }
    std::string mixed;
    for (int i = 0; i < 64; ++i)
        mixed += static_cast<char>(0xFF - i);
    EXPECT_LE(InstallerLockCode(mixed), 65535);
}

TEST(InstallerLockCode, NeverGivesTheReservedCode)
{
    // The code computed straight from the scheme's rule, without the
    // reserved-code step, to find a password that lands on the reserved code.
    using namespace LockCodeScheme;
    auto rawCode = [](const std::string& password) {
        uint32_t code = 0;
        for (size_t i = 0; i < password.size(); ++i) {
            const int c = static_cast<unsigned char>(password[i]);
            code ^= static_cast<uint32_t>(static_cast<int>(i / CycleLength) + c - CharacterOffset) << (i % CycleLength);
        }
        return static_cast<int32_t>(code);
    };
    // Random passwords of bytes 0x80..0xFF (letter case plays no part) hit
    // any one code about once in 65536 tries.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> byte(0x80, 0xFF);
    std::string password(2 * CycleLength, ' ');
    bool hit = false;
    for (int attempt = 0; attempt < 4000000 && !hit; ++attempt) {
        for (char& ch : password)
            ch = static_cast<char>(byte(random));
        if (rawCode(password) == ReservedCode) {
            EXPECT_EQ(InstallerLockCode(password), ReservedCode + 1);
            hit = true;
        }
    }
    ASSERT_TRUE(hit) << "no password of the search reaches the reserved code";
    EXPECT_EQ(InstallerLockCode("ZZ"), rawCode("ZZ"));
}

TEST(Utf8, RoundTripsAndMarksBadBytes)
{
    std::string text;
    for (char32_t ch : {U'A', U'\u00B0', U'\u20AC', U'\U0001F600'})
        AppendUtf8(text, ch);
    EXPECT_EQ(DecodeUtf8(text), U"A\u00B0\u20AC\U0001F600");
    EXPECT_EQ(DecodeUtf8("a\xC3"), U"a\uFFFD");
    EXPECT_EQ(DecodeUtf8("\xC0\x80"), U"\uFFFD\uFFFD"); // overlong
    EXPECT_EQ(DecodeUtf8("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD"); // surrogate
}

// What reaches a terminal: every control code shown, as \xHH, and nothing
// else changed, so that a name or a path reads as it is.
TEST(EscapeControls, ShowsEachControlCodeAndKeepsOtherText)
{
    const struct {
        std::string Text;
        std::string Shown;
    } cases[] = {
        {"\x1b]0;TITLE\x07", "\\x1b]0;TITLE\\x07"}, // a window title
        {"\x1b[2J", "\\x1b[2J"},                    // clear the screen
        {"a\x1b", "a\\x1b"},                        // a lone ESC at the end
        {"del\x7f", "del\\x7f"},
        {"line\nforged\r\t", "line\\x0aforged\\x0d\\x09"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\xc2\x9b" "2J", "\\xc2\\x9b2J"}, // C1 CSI as UTF-8
        {"\x9b" "2J", "\\x9b2J"},          // a byte that is no UTF-8
        {"a\xC3", "a\\xc3"},               // cut short
        {"Boat \xC2\xB0 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0.", "Boat \xC2\xB0 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0."},
        {"C:\\x1b is a path", "C:\\x1b is a path"}, // backslashes stay as typed
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shown);
        EXPECT_EQ(EscapeControls(c.Text), c.Shown);
    }
    // Line breaks and tabs the caller laid out itself stay; C1 never does.
    EXPECT_EQ(EscapeControls("a\tb\nc\x1b\r\xc2\x85", "\n\t"), "a\tb\nc\\x1b\\x0d\\xc2\\x85");
    EXPECT_EQ(FirstControlCharacter("Boat\xc2\x9b\x1b"), "\\xc2\\x9b");
    EXPECT_EQ(FirstControlCharacter("\x9b Boat \xC2\xB0"), ""); // no UTF-8, but no control either
}
