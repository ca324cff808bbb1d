#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small text and number helpers shared by every unit. Texts are 8-bit strings
// (UTF-8 in this program); none of these functions keeps state.

// Decimal text of Number with "0" put in front until it is Width long.
std::string ZeroPad(int32_t Number, int Width);

// Fixed-point integer to text: 1250 with 2 decimals is "12.50", -7 with 1 is
// "-0.7". The decimal point is always ".".
std::string FixedToText(int32_t Number, int Decimals);
std::string Fixed64ToText(int64_t Number, int Decimals);

// Text to fixed-point integer. Keeps the digits and the first "." or ","; every
// other character is dropped, the minus sign too (so "-3" reads as 3, which
// is what the device ID keys rely on).
int64_t TextToFixed(const std::string& Text, int Decimals);

// What may stand around the number in a strict integer text.
enum class TIntegerBlanks : uint8_t {
    Refused, // the text is the number and nothing else (settings, device table)
    Trimmed, // spaces, tabs and line ends before and after it are ignored,
             // as spreadsheet cells carry them (production records)
};

// The one strict integer parser: an optional "+" or "-", then one or more
// digits 0-9, nothing else, in the 32-bit range; no other base, no grouping,
// no decimal point, and the same under every locale. Empty otherwise.
std::optional<int32_t> ParseInteger(std::string_view Text, TIntegerBlanks Blanks = TIntegerBlanks::Refused);

// ParseInteger with blanks refused, for a number that must be one: anything
// else raises std::invalid_argument "'Text' is not a valid integer value",
// the conversion's wording that the operator sees.
int32_t TextToInteger(const std::string& Text);

// Nearest integer, halves away from zero. Saturates outside the 64-bit range;
// NaN gives 0.
int64_t RoundHalfAway(double X);
int64_t RoundHalfAway(long double X);

// Value limited to the closed range between A and B, whichever is smaller.
int64_t Clamp(int64_t A, int64_t B, int64_t Value);

inline bool IsNonZero(int32_t Value) { return Value != 0; }
inline bool IsNonZero(uint8_t Value) { return Value != 0; }

// True for "true" in any letter case.
bool IsTrueText(const std::string& Text);
std::string BoolToText(bool Value);

// One left-to-right scan without backtracking: a partial match that breaks is
// not looked at again, so "aab" is not found in "aaab". That is how the
// enabled-port lists have always been matched ("COM1" is found in "COM10").
bool ContainsSubstring(const std::string& Pattern, const std::string& Text);

// Index of the last item equal to Text (case counts), or -1.
int LastIndexOfItem(const std::vector<std::string>& List, const std::string& Text);

// The code that the installer lock stores for a password; the password itself
// never leaves the program. Letters are taken case-insensitively.
int32_t InstallerLockCode(std::string_view Password);

// The lock code scheme shared with the monitors.
namespace LockCodeScheme {
// Cycle length L: characters are shifted left by (position mod L) bits.
constexpr int CycleLength = 8;
// Character offset A, subtracted from each 8-bit character code. With 0 every
// byte adds a non-negative term, and with L = 8 each term stays below
// (63 / 8 + 255) << 7 = 33536, so codes of passwords up to 64 characters
// always fit the monitor's 0..65535.
constexpr int CharacterOffset = 0;
// The one code the monitor keeps for itself; a password that hashes to it is
// given the next higher code, which still fits in 16 bits.
constexpr int32_t ReservedCode = 0xFFFE;
} // namespace LockCodeScheme

// UTF-8 helpers for the places where characters, not bytes, count.
void AppendUtf8(std::string& Out, char32_t Ch);
// Invalid sequences decode as U+FFFD, one per bad byte.
std::u32string DecodeUtf8(const std::string& Text);

// Text from a file, a device or the bus as a terminal or the log may show
// it: each control character (C0, DEL, and C1 as U+0080 to U+009F) and each
// byte that is no UTF-8 becomes \xHH (a C1 control as its two UTF-8 bytes,
// \xc2\x9b), so that such text cannot move the cursor, retitle a window or
// forge a line. Other UTF-8 text stays as it is, and so do the ASCII
// control characters in Kept: the line breaks and tabs of a message that
// the program laid out itself, once the outside text in it is escaped.
std::string EscapeControls(const std::string& Text, const std::string& Kept = {});
// The first control character of Text as EscapeControls shows it ("\x1b"),
// bytes that are no UTF-8 aside; empty when Text holds none.
std::string FirstControlCharacter(const std::string& Text);

// Raises Flag for as long as it lives and puts back what it held before,
// however the scope ends: a busy or in-exchange mark that an exception or an
// early return cannot leave standing.
class TRaisedFlag {
public:
    explicit TRaisedFlag(bool& Flag) : F(Flag), Was(Flag) { F = true; }
    ~TRaisedFlag() { F = Was; }
    TRaisedFlag(const TRaisedFlag&) = delete;
    TRaisedFlag& operator=(const TRaisedFlag&) = delete;

private:
    bool& F;
    bool Was;
};
