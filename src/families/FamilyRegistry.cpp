#include "families/FamilyRegistry.h"

#include "families/KalvexProInterface.h"
#include "families/KalvexVeskInterface.h"
#include "families/TarvixInterface.h"

namespace {

using TCreate = std::unique_ptr<TFamilyInterface> (*)();

template <class TFamily>
std::unique_ptr<TFamilyInterface> Create()
{
    return std::make_unique<TFamily>();
}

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
};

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
    const TTypeCodes* row = Find(DeviceType);
    return row && row->Family ? row->Family() : nullptr;
}

bool FamilyHasSettings(int32_t DeviceType)
{
    const TTypeCodes* row = Find(DeviceType);
    return row && row->HasSettings;
}

TFamilyRegistry FamilyRegistry() { return {CreateFamilyInterface, FamilyHasSettings}; }
