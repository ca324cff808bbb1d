#include "devices/DeviceInterface.h"
#include "families/KalvexProInterface.h"

// Type codes and the families that speak them. Codes of families not built
// yet have none, so their devices answer every operation with its default.
std::unique_ptr<TFamilyInterface> CreateFamilyInterface(int32_t DeviceType)
{
    switch (DeviceType) {
    case KalvexPro::LiteTypeCode:
    case KalvexPro::ProTypeCode:
        return std::make_unique<TKalvexProInterface>();
    default:
        return nullptr;
    }
}
