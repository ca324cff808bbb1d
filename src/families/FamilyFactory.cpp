#include "devices/DeviceInterface.h"

// Type codes and the families that speak them. Codes of families not built
// yet have none, so their devices answer every operation with its default.
std::unique_ptr<TFamilyInterface> CreateFamilyInterface(int32_t DeviceType)
{
    switch (DeviceType) {
    default:
        return nullptr;
    }
}
