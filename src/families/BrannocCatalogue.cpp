#include "families/BrannocInterface.h"

// Being written: the charger's named values.

bool TBrannocInterface::GetParameter(const std::string& Name, TDeviceParameter& Parameter)
{
    return CatalogueParameter(Name, S, Parameter);
}

bool TBrannocInterface::CatalogueParameter(const std::string&, const TState&, TDeviceParameter&) { return false; }
