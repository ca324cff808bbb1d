/*
 * Codes are turned into text along two paths, the catalogue's SettingParameter and the editor's
 * BoxText or item list, and the results are compared over the whole range the catalogue reports.
 * For capacity the shown text also goes back through CommitBoxText, which must return the code it
 * came from. The last test feeds CommitBoxText with text that lies between codes or outside the
 * range.
 */
#include "families/KalvexProInterface.h"
#include "setup/KalvexProSetupCodes.h"

#include <gtest/gtest.h>

#include <string>

// The editor and the device catalogue show the same capacity and shunt
// rating for every code a monitor can hold, and the editor takes back what
// it shows as the same code.

namespace {

// Builds a code set that is zero except for the named setting, then asks the catalogue for that
// setting's entry. Callers that need just the Maximum pass code 0.
TDeviceParameter CatalogueEntry(const char* Name, int32_t Code)
{
    KalvexPro::TSettingCodes codes{};
    for (const KalvexPro::TSetting& s : KalvexPro::Settings)
        if (std::string(s.Name) == Name)
            codes[s.Index] = Code;
    TDeviceParameter p;
    EXPECT_TRUE(TKalvexProInterface::SettingParameter(Name, codes, p)) << Name;
    return p;
}

// The box is found by its kind, not by its position. Falling back to the first box gives the
// reference something valid to refer to, while the test is already marked as failed.
const TFixedBox& CapacityBox()
{
    for (const TFixedBox& box : SetupEditBoxes)
        if (box.Kind == TBoxKind::Capacity)
            return box;
    ADD_FAILURE() << "no capacity box";
    return SetupEditBoxes[0];
}

} // namespace

TEST(KalvexProCodesAgreement, CapacityReadsAlikeInTheEditorAndTheCatalogue)
{
    const TFixedBox& box = CapacityBox();
    const int32_t largest = CatalogueEntry("FUNC_BATTERY_CAPACITY", 0).Maximum;
    ASSERT_EQ(largest, 2279);
    // Three ranges meet in this loop: codes 0 to 979 are 20 to 999 in steps of 1, 980 to 1779 are
    // 1000 to 4995 in steps of 5, and 1780 to 2279 are 5000 to 9990 in steps of 10.
    for (int32_t code = 0; code <= largest; ++code) {
        const std::string shown = BoxText(box, static_cast<uint32_t>(code), 1);
        ASSERT_EQ(CatalogueEntry("FUNC_BATTERY_CAPACITY", code).ValueText, shown) << "code " << code;
        const std::optional<TBoxEntry> typed = CommitBoxText(box, shown, 1);
        ASSERT_TRUE(typed) << "code " << code;
        ASSERT_EQ(typed->Text, shown) << "code " << code;
        ASSERT_EQ(typed->Code, static_cast<uint32_t>(code)) << shown << " Ah";
    }
}

TEST(KalvexProCodesAgreement, ShuntRatingsListOneItemPerCodeAsTheCatalogueShowsThem)
{
    const int32_t largest = CatalogueEntry("FUNC_SHUNT_AMP_RATING", 0).Maximum;
    // This has to be an ASSERT, because the loop below indexes the list up to the largest code.
    ASSERT_EQ(ShuntAmpItems.size(), static_cast<size_t>(largest) + 1);
    for (int32_t code = 0; code <= largest; ++code)
        EXPECT_EQ(CatalogueEntry("FUNC_SHUNT_AMP_RATING", code).ValueText, ShuntAmpItems[static_cast<size_t>(code)])
            << "code " << code;
}

struct TypedCapacity {
    const char* Typed;
    const char* Text;
    uint32_t Code;
};

TEST(KalvexProCodesAgreement, TypedCapacityGoesToTheNearestCodeOfTheNearestRange)
{
    // Between 1000 and 5000 the step is 5, so 1002 drops to 1000 and 1003 rises to 1005. At the
    // seam 4997 is nearer to 4995 and 4998 to 5000. 5005 is half a step of 10 and goes up.
    const TypedCapacity cases[] = {
        {"-5", "20", 0},       {"19", "20", 0},        {"999", "999", 979},     {"999.5", "1000", 980},
        {"1002", "1000", 980}, {"1003", "1005", 981},  {"4997", "4995", 1779},  {"4997.6", "5000", 1780},
        {"4998", "5000", 1780}, {"5004", "5000", 1780}, {"5005", "5010", 1781}, {"9990", "9990", 2279},
        {"10500", "9990", 2279}, {"abc", "20", 0},
    };
    for (const TypedCapacity& c : cases) {
        const std::optional<TBoxEntry> entry = CommitBoxText(CapacityBox(), c.Typed, 1);
        ASSERT_TRUE(entry) << c.Typed;
        EXPECT_EQ(entry->Text, c.Text) << c.Typed;
        EXPECT_EQ(entry->Code, c.Code) << c.Typed;
    }
    EXPECT_FALSE(CommitBoxText(CapacityBox(), "-", 1)) << "a lone minus is no number";
}
