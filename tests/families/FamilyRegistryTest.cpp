/*
 * Checks which device type codes get a family and which of them take settings, and that
 * TDeviceInterface decides on setting operations by type code, not by the family object it holds.
 */
#include "families/FamilyRegistry.h"
#include "families/KalvexProInterface.h"

#include <gtest/gtest.h>

TEST(FamilyRegistry, TypeCodesFindTheirFamilyAndWhetherTheyTakeSettings)
{
    struct Case {
        int32_t Code;
        bool Family;
        bool Settings;
    };
    // The neighbours that must find nothing are listed too: 3 and 10 around 4 to 9, 35 after 34,
    // 89 and 92 around 90 and 91.
    const Case cases[] = {{33, true, true}, {34, true, true}, {3, false, false}, {4, true, false},
        {9, true, false}, {10, false, false}, {35, false, false}, {-1, false, false}, {89, false, false},
        {90, true, true}, {91, true, true}, {92, false, false}, {95, false, false}, {96, true, true}, {97, true, true},
        {98, false, false}};
    const TFamilyRegistry registry = FamilyRegistry();
    for (const Case& c : cases) {
        EXPECT_EQ(registry.Create(c.Code) != nullptr, c.Family) << c.Code;
        EXPECT_EQ(registry.HasSettings(c.Code), c.Settings) << c.Code;
    }
}

// Whatever family an inverter's code gets, the facade keeps the setting
// operations from it; a monitor takes them.
TEST(FamilyRegistry, TheFacadeAsksOnlyFamiliesWithSettings)
{
    TFamilyRegistry registry = FamilyRegistry();
    // Each code now yields the same monitor, which does take settings, so the refusals for 4 to 9
    // must come from the facade.
    registry.Create = [](int32_t) { return std::make_unique<TKalvexProInterface>(); };
    for (int32_t code : {4, 5, 6, 7, 8, 9, 34}) {
        TDeviceInterface face("COM1", code, registry);
        const bool settings = code == 34;
        EXPECT_EQ(face.BeginSettings(), settings) << code;
        EXPECT_EQ(face.SetParameter("FUNC_AUTO_SYNC_VOLTAGE", 100), settings) << code;
        TDeviceParameter p;
        EXPECT_TRUE(face.GetParameter("FUNC_AUTO_SYNC_VOLTAGE", p)) << code; // reading is for every family
    }
}
