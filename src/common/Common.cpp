/*
 * Converts between numbers and text, matches short strings, computes the installer lock code and
 * handles UTF-8 byte by byte. Conversions to fixed point end in the long double RoundHalfAway,
 * which alone decides on halves, NaN and saturation. The strict integer path is separate:
 * TextToInteger turns an empty ParseInteger result into an exception. The decoding and escaping
 * functions walk a text through Utf8SequenceAt and step one byte forward wherever it reports 0, so
 * they get through malformed input. Letter case is folded for ASCII only, independent of the
 * locale.
 */
#include "common/Common.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

std::string ZeroPad(int32_t Number, int Width)
{
    std::string text = std::to_string(Number);
    // The test on Width comes first because a negative one cast to size_t would be huge. A text
    // already Width long or longer is returned uncut; 7 at Width 3 gives "007".
    if (Width > 0 && text.size() < static_cast<size_t>(Width))
        text.insert(0, static_cast<size_t>(Width) - text.size(), '0');
    return text;
}

std::string Fixed64ToText(int64_t Number, int Decimals)
{
    // The magnitude as unsigned, so that the most negative value has one.
    const uint64_t magnitude = Number < 0 ? 0 - static_cast<uint64_t>(Number) : static_cast<uint64_t>(Number);
    std::string digits = std::to_string(magnitude);
    if (Decimals > 0) {
        const size_t decimals = static_cast<size_t>(Decimals);
        // Strictly longer, so that at least one digit stays before the point: 1250 at 2 decimals
        // splits into "12" and "50". With equal lengths the other branch supplies the "0.".
        if (digits.size() > decimals) {
            digits.insert(digits.size() - decimals, 1, '.');
        } else {
            // 5 at 2 decimals is padded to "05" and then becomes "0.05".
            digits.insert(0, decimals - digits.size(), '0');
            digits.insert(0, "0.");
        }
    }
    // The sign goes on last, since the lengths above must count digits only.
    if (Number < 0)
        digits.insert(0, 1, '-');
    return digits;
}

std::string FixedToText(int32_t Number, int Decimals) { return Fixed64ToText(Number, Decimals); }

int64_t RoundHalfAway(long double X)
{
    // NaN compares false with both limits below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(X))
        return 0;
    const long double rounded = std::round(X);
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr long double limit = 9223372036854775808.0L;
    if (rounded >= limit)
        return std::numeric_limits<int64_t>::max();
    // Strictly less, unlike the upper test: -2^63 itself fits in int64_t, while +2^63 does not.
    if (rounded < -limit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(rounded);
}

int64_t RoundHalfAway(double X) { return RoundHalfAway(static_cast<long double>(X)); }

int64_t TextToFixed(const std::string& Text, int Decimals)
{
    std::string kept;
    bool separatorSeen = false;
    for (char ch : Text) {
        if (ch >= '0' && ch <= '9') {
            kept += ch;
        } else if ((ch == '.' || ch == ',') && !separatorSeen) {
            // A comma is stored as a point, the only separator from_chars knows. Later separators
            // are dropped while their digits stay, so "1,234.5" is read as 1.2345.
            kept += '.';
            separatorSeen = true;
        }
    }
    if (kept.empty() || kept == ".")
        return 0;
    // from_chars ignores the process locale, which Qt sets from the
    // environment; extended precision keeps "2.675" at two decimals exact.
    long double value = 0;
    const auto result = std::from_chars(kept.data(), kept.data() + kept.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        value = std::numeric_limits<long double>::infinity();
    else if (result.ec != std::errc())
        value = 0;
    // "12,5" at 2 decimals arrives as 12.5 and gives 1250. An infinite value stays infinite here
    // and saturates in RoundHalfAway.
    return RoundHalfAway(value * std::pow(10.0L, static_cast<long double>(Decimals)));
}

namespace {

// The blanks of the C locale, which the spreadsheet's cells may carry.
bool IsBlank(char Ch) { return Ch == ' ' || (Ch >= '\t' && Ch <= '\r'); }

} // namespace

std::optional<int32_t> ParseInteger(std::string_view Text, TIntegerBlanks Blanks)
{
    if (Blanks == TIntegerBlanks::Trimmed) {
        while (!Text.empty() && IsBlank(Text.front()))
            Text.remove_prefix(1);
        while (!Text.empty() && IsBlank(Text.back()))
            Text.remove_suffix(1);
    }
    const bool negative = !Text.empty() && Text.front() == '-';
    // One sign at most is taken off; a second sign, or a blank after the first, fails the digit
    // test below.
    if (!Text.empty() && (Text.front() == '-' || Text.front() == '+'))
        Text.remove_prefix(1);
    if (Text.empty())
        return std::nullopt;
    // The magnitude of the most negative value is one more than the largest.
    const int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + (negative ? 1 : 0);
    int64_t magnitude = 0;
    for (char ch : Text) {
        if (ch < '0' || ch > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (ch - '0');
        // Tested after every digit, so magnitude is at most 2147483648 before the next
        // multiplication and cannot overflow 64 bits, however long the text is.
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

int32_t TextToInteger(const std::string& Text)
{
    if (const std::optional<int32_t> value = ParseInteger(Text))
        return *value;
    throw std::invalid_argument("'" + Text + "' is not a valid integer value");
}

int64_t Clamp(int64_t A, int64_t B, int64_t Value)
{
    const int64_t low = A < B ? A : B;
    const int64_t high = A < B ? B : A;
    if (Value < low)
        return low;
    if (Value > high)
        return high;
    return Value;
}

bool IsTrueText(const std::string& Text)
{
    std::string upper = Text;
    for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return upper == "TRUE";
}

std::string BoolToText(bool Value) { return Value ? "True" : "False"; }

bool ContainsSubstring(const std::string& Pattern, const std::string& Text)
{
    if (Pattern.empty())
        return false;
    bool found = false;
    size_t k = 0;
    for (size_t t = 0; t < Text.size();) {
        if (Text[t] == Pattern[k]) {
            ++t;
            if (++k == Pattern.size()) {
                found = true;
                k = 0;
            }
        } else {
            // After a broken partial match t stays, so the same character is tried again as the
            // start of the pattern. It is passed over only when it fails there too, which also
            // guarantees that the loop ends.
            if (k == 0)
                ++t;
            k = 0;
        }
    }
    return found;
}

int LastIndexOfItem(const std::vector<std::string>& List, const std::string& Text)
{
    // i runs one above the index, so the unsigned counter stops at 0 without wrapping, and an
    // empty list falls through to -1.
    for (size_t i = List.size(); i > 0; --i)
        if (List[i - 1] == Text)
            return static_cast<int>(i - 1);
    return -1;
}

int32_t InstallerLockCode(std::string_view Password)
{
    using namespace LockCodeScheme;
    uint32_t code = 0; // unsigned, so that the shifts are defined for every term
    for (size_t i = 0; i < Password.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(Password[i]);
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 'a' + 'A');
        // The cycle number added to the character keeps equal letters a whole cycle apart from
        // cancelling in the XOR: 'A' gives 65 at position 0 and 66 at position 8.
        const int32_t term = static_cast<int32_t>(i / CycleLength) + c - CharacterOffset;
        // For "ab", 'A' gives 65 and 'B' gives 66 << 1 = 132; 65 ^ 132 = 197.
        code ^= static_cast<uint32_t>(term) << (i % CycleLength);
    }
    int32_t result = static_cast<int32_t>(code);
    if (!Password.empty() && result == ReservedCode)
        ++result;
    return result;
}

void AppendUtf8(std::string& Out, char32_t Ch)
{
    if (Ch < 0x80) {
        Out += static_cast<char>(Ch);
    } else if (Ch < 0x800) {
        Out += static_cast<char>(0xC0 | (Ch >> 6));
        Out += static_cast<char>(0x80 | (Ch & 0x3F));
    } else if (Ch < 0x10000) {
        Out += static_cast<char>(0xE0 | (Ch >> 12));
        Out += static_cast<char>(0x80 | ((Ch >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Ch & 0x3F));
    } else if (Ch < 0x110000) {
        Out += static_cast<char>(0xF0 | (Ch >> 18));
        Out += static_cast<char>(0x80 | ((Ch >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Ch >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Ch & 0x3F));
    } else {
        // Values beyond Unicode become the replacement character, which the three-byte branch
        // writes, so the call recurses only once.
        AppendUtf8(Out, 0xFFFD);
    }
}

namespace {

// The length of the UTF-8 sequence at Text[At], with its code point in Ch;
// 0 when the bytes there are no valid sequence.
size_t Utf8SequenceAt(const std::string& Text, size_t At, char32_t& Ch)
{
    // At must be below Text.size(). Callers look at the returned length before Ch, which may hold
    // a partial value after a failure.
    const unsigned char lead = static_cast<unsigned char>(Text[At]);
    size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        Ch = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2; Ch = lead & 0x1F; minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3; Ch = lead & 0x0F; minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4; Ch = lead & 0x07; minimum = 0x10000;
    }
    // The length is still 0 for a stray continuation byte or a lead of 0xF8 and above. The second
    // test keeps the loop inside a text cut off in mid-sequence.
    if (length == 0 || At + length > Text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(Text[At + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        Ch = (Ch << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF. The bytes C0 80 decode to 0,
    // below the two-byte minimum of 0x80, so a NUL cannot hide in a longer form.
    if (Ch < minimum || Ch > 0x10FFFF || (Ch >= 0xD800 && Ch <= 0xDFFF))
        return 0;
    return length;
}

bool IsControlCharacter(char32_t Ch) { return Ch < 0x20 || (Ch >= 0x7F && Ch < 0xA0); }

void AppendEscapedBytes(std::string& Out, const std::string& Text, size_t At, size_t Length)
{
    static const char Hex[] = "0123456789abcdef";
    for (size_t k = At; k < At + Length; ++k) {
        const auto byte = static_cast<unsigned char>(Text[k]);
        Out += "\\x";
        Out += Hex[byte >> 4];
        Out += Hex[byte & 0x0F];
    }
}

} // namespace

std::u32string DecodeUtf8(const std::string& Text)
{
    std::u32string out;
    size_t i = 0;
    while (i < Text.size()) {
        char32_t ch = 0;
        const size_t length = Utf8SequenceAt(Text, i, ch);
        out += length ? ch : U'\uFFFD';
        // Only the bad byte is skipped, so valid text right after it is kept: E2 82 followed by
        // "A" gives two U+FFFD and then "A".
        i += length ? length : 1;
    }
    return out;
}

std::string EscapeControls(const std::string& Text, const std::string& Kept)
{
    std::string out;
    out.reserve(Text.size());
    size_t i = 0;
    while (i < Text.size()) {
        char32_t ch = 0;
        const size_t length = Utf8SequenceAt(Text, i, ch);
        // The test for 0x80 precedes the cast to char: a C1 control cut down to one byte could
        // otherwise match part of a multi-byte character in Kept.
        if (length == 0 || (IsControlCharacter(ch) && (ch >= 0x80 || Kept.find(static_cast<char>(ch)) == std::string::npos)))
            AppendEscapedBytes(out, Text, i, length ? length : 1);
        else
            out.append(Text, i, length);
        i += length ? length : 1;
    }
    return out;
}

std::string FirstControlCharacter(const std::string& Text)
{
    for (size_t i = 0; i < Text.size();) {
        char32_t ch = 0;
        const size_t length = Utf8SequenceAt(Text, i, ch);
        if (length && IsControlCharacter(ch)) {
            std::string shown;
            AppendEscapedBytes(shown, Text, i, length);
            return shown;
        }
        i += length ? length : 1;
    }
    return std::string();
}
