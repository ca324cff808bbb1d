// The setup editor's text conversions fed any typed text, for every edit box
// and voltage factor, and for the plain conversions with any grid of codes.
//
// Holds: a text that validates lies on the grid and in range, parses to a
// code whose formatted text is that text, and validates to itself; a box
// stores a code in its range and shows for it the text it committed, which
// commits again to the same code; what a box shows for any code it can store
// commits back to that code.

#include "FuzzSupport.h"

#include "families/KalvexProCodes.h"
#include "setup/KalvexProSetupCodes.h"

#include <algorithm>
#include <string>

namespace {

constexpr int Factors[] = {1, 2, 5, 10};

void CheckPlain(int64_t Base, int64_t Step, int Decimals, int64_t Max, const std::string& Typed)
{
    const std::optional<std::string> text = ValidateFixed(Typed, Base, Step, Decimals, Max);
    if (!text)
        return;
    const int64_t code = ParseFixed(*text, Base, Step);
    FUZZ_CHECK(code >= 0 && code * Step + Base <= std::max(Base, Max), "a valid text lies in the range");
    FUZZ_CHECK(FormatFixed(code, Base, Step, Decimals) == *text, "a valid text is the text of its code");
    const std::optional<std::string> again = ValidateFixed(*text, Base, Step, Decimals, Max);
    FUZZ_CHECK(again && *again == *text, "a valid text validates to itself");
}

// The last code of the box's values; a box with a word has its code besides
// (100 for "FULL" lies past the values).
int64_t LastCode(const TFixedBox& Box)
{
    int64_t last = Box.Kind == TBoxKind::Capacity ? int64_t{KalvexPro::LastStepCode(KalvexPro::CapacityRanges)}
                                                  : (Box.Max - Box.Base) / Box.Step;
    if (Box.Kind == TBoxKind::Full)
        last = std::max<int64_t>(last, 100);
    return last;
}

// What a box shows for a code it can store commits back to that code.
void CheckShown(const TFixedBox& Box, int K, uint32_t Code)
{
    const std::string shown = BoxText(Box, Code, K);
    const std::optional<TBoxEntry> entry = CommitBoxText(Box, shown, K);
    FUZZ_CHECK(entry && entry->Code == Code && entry->Text == shown, "the text a box shows commits to its code");
}

void CheckBox(const TFixedBox& Box, int K, const std::string& Typed)
{
    const std::optional<TBoxEntry> entry = CommitBoxText(Box, Typed, K);
    if (!entry)
        return;
    const int64_t lastCode = LastCode(Box);
    FUZZ_CHECK(entry->Code <= lastCode, "a box stores a code in its range");
    FUZZ_CHECK(BoxText(Box, entry->Code, K) == entry->Text, "a box shows for its code the text it committed");
    const std::optional<TBoxEntry> again = CommitBoxText(Box, entry->Text, K);
    FUZZ_CHECK(again && again->Code == entry->Code && again->Text == entry->Text, "a committed text commits again the same");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    TFuzzInput in(Data, Size);
    const uint8_t boxChoice = in.Byte();
    const int k = Factors[in.Byte() % 4];
    // A grid of the plain conversions: base a whole number of steps, max on
    // the grid too, as every box has it.
    const int64_t step = in.Byte() % 50 + 1;
    const int64_t base = step * (static_cast<int8_t>(in.Byte()));
    const int64_t max = base + step * (in.Byte() * 40);
    const int decimals = in.Byte() % 4;
    const uint32_t code = in.Byte() << 8 | in.Byte();
    const std::string typed = in.Rest();

    const TFixedBox& box = SetupEditBoxes[boxChoice % SetupEditBoxes.size()];
    CheckShown(box, k, static_cast<uint32_t>(code % (LastCode(box) + 1)));
    CheckBox(box, k, typed);
    CheckPlain(base, step, decimals, max, typed);
    return 0;
}
