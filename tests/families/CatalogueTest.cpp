#include "families/Catalogue.h"
#include <gtest/gtest.h>
namespace {
struct TS { int32_t A = 0; bool B[3]{}; };
std::string Words(int64_t N, const TCatalogueContext<TS>& C) { return N == 0 ? "Off" : "v" + std::to_string(C.Version); }
bool OnlyPositive(const TCatalogueContext<TS>& C, TDeviceParameter& P) { P.Maximum = C.State.A; return C.State.A > 0; }
constexpr TCatalogueRow<TS> Rows_[] = {
    {"PAR_A", "Parameter", "", "A", "V", Field<&TS::A>, TShow::Number, nullptr, 0, 3500, 2},
    {"HIST_A", "History", "", "A", "V", Field<&TS::A>, TShow::Negated, nullptr, -100, 0, 1},
    {"STAT_B1", "Status", "", "B", "", Element<&TS::B, 1>, TShow::OnOff, nullptr, 0, 1, 0},
    {"FUNC_A", "Setup", "", "A", "", Field<&TS::A>, TShow::Formatted, Words, 0, 9, 0, 103},
    {"PAR_ADJ", "Parameter", "", "A", "", Field<&TS::A>, TShow::Formatted, FixedFormat<1, 5>, 0, 9, 1, 0, OnlyPositive},
};
}
TEST(CatalogueTest, RowsShowTheirValueAndHideWhatTheDeviceLacks)
{
    TS s; s.A = 1234; s.B[1] = true;
    TDeviceParameter p;
    ASSERT_TRUE(LookUpCatalogue(Rows(Rows_), "PAR_A", TCatalogueContext<TS>{s, 100}, p));
    EXPECT_EQ(p.ValueText, "12.34");
    ASSERT_TRUE(LookUpCatalogue(Rows(Rows_), "HIST_A", TCatalogueContext<TS>{s, 100}, p));
    EXPECT_EQ(p.ValueText, "-123.4"); EXPECT_EQ(p.Value, -1234);
    ASSERT_TRUE(LookUpCatalogue(Rows(Rows_), "STAT_B1", TCatalogueContext<TS>{s, 100}, p));
    EXPECT_EQ(p.ValueText, "On");
    p.Caption = "untouched";
    EXPECT_FALSE(LookUpCatalogue(Rows(Rows_), "FUNC_A", TCatalogueContext<TS>{s, 102}, p));
    EXPECT_EQ(p.Caption, "untouched");
    ASSERT_TRUE(LookUpCatalogue(Rows(Rows_), "FUNC_A", TCatalogueContext<TS>{s, 103}, p));
    EXPECT_EQ(p.ValueText, "v103");
    ASSERT_TRUE(LookUpCatalogue(Rows(Rows_), "PAR_ADJ", TCatalogueContext<TS>{s, 103}, p));
    EXPECT_EQ(p.ValueText, "123.9"); EXPECT_EQ(p.Maximum, 1234);
    s.A = 0;
    EXPECT_FALSE(LookUpCatalogue(Rows(Rows_), "PAR_ADJ", TCatalogueContext<TS>{s, 103}, p));
    EXPECT_FALSE(LookUpCatalogue(Rows(Rows_), "par_a", TCatalogueContext<TS>{s, 103}, p));
}
