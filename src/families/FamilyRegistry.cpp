/*
 * Maps a device's type code to the family that speaks it and to whether that family takes
 * settings. Both public lookups go through Find over one constant table, and FamilyRegistry hands
 * them out together as a pair of functions.
 */
#include "families/FamilyRegistry.h"

#include "families/BrannocInterface.h"
#include "families/KalvexProInterface.h"
#include "families/KalvexVeskInterface.h"
#include "families/TarvixInterface.h"

namespace {

using TCreate = std::unique_ptr<TFamilyInterface> (*)();

// Each instance has the same signature, so its address fits the TCreate column of the table.
template <class TFamily>
std::unique_ptr<TFamilyInterface> Create()
{
    return std::make_unique<TFamily>();
}

// First and Last are both inclusive; a single code stands in both.
struct TTypeCodes {
    int32_t First;
    int32_t Last;
    TCreate Family; // nullptr: not built yet; its devices answer defaults
    bool HasSettings;
};

constexpr TTypeCodes TypeCodes[] = {
    {Tarvix::FirstTypeCode, Tarvix::LastTypeCode, Create<TTarvixInterface>, false}, // sine-wave inverters: no settings
    {KalvexVesk::TypeCode, KalvexVesk::TypeCode, Create<TKalvexVeskInterface>, true},
    {KalvexPro::LiteTypeCode, KalvexPro::LiteTypeCode, Create<TKalvexProInterface>, true},
    {KalvexPro::ProTypeCode, KalvexPro::ProTypeCode, Create<TKalvexProInterface>, true},
    // Battery chargers: two pairs of type codes, with none between them.
    {Brannoc::Models[0].TypeCode, Brannoc::Models[1].TypeCode, Create<TBrannocInterface>, true},
    {Brannoc::Models[2].TypeCode, Brannoc::Models[3].TypeCode, Create<TBrannocInterface>, true},
};

// A row matches the whole range, so with codes 10 and 12 the code 11 would be taken for a charger
// too.
static_assert(Brannoc::Models[1].TypeCode == Brannoc::Models[0].TypeCode + 1 &&
        Brannoc::Models[3].TypeCode == Brannoc::Models[2].TypeCode + 1,
    "the chargers' rows cover their models' codes and no others");

const TTypeCodes* Find(int32_t DeviceType)
{
    for (const TTypeCodes& row : TypeCodes)
        if (DeviceType >= row.First && DeviceType <= row.Last)
            return &row;
    return nullptr;
}

} // namespace

std::unique_ptr<TFamilyInterface> CreateFamilyInterface(int32_t DeviceType)
{
    // Null comes back for an unknown code as well as for a row without a family, so callers must
    // test the result.
    const TTypeCodes* row = Find(DeviceType);
    return row && row->Family ? row->Family() : nullptr;
}

bool FamilyHasSettings(int32_t DeviceType)
{
    // Answered from the table without creating a family; an unknown code has no settings.
    const TTypeCodes* row = Find(DeviceType);
    return row && row->HasSettings;
}

TFamilyRegistry FamilyRegistry() { return {CreateFamilyInterface, FamilyHasSettings}; }
