#pragma once

#include "devices/DeviceInterface.h"

#include <cstdint>
#include <memory>

// The type codes this program knows and the family that speaks each, as
// one table. The device layer gets it through FamilyRegistry().

// The family for a type code; none for a code without a family built.
std::unique_ptr<TFamilyInterface> CreateFamilyInterface(int32_t DeviceType);

// Whether the devices of a type code take settings. The inverters have none:
// the facade answers their setting operations without asking the family.
bool FamilyHasSettings(int32_t DeviceType);

// Both answers, to hand to the device list.
TFamilyRegistry FamilyRegistry();
