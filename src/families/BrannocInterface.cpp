#include "families/BrannocInterface.h"

// Being written: reception, commands, programming and setting by name.

using namespace Brannoc;

namespace {
constexpr TFamilyBase::TTables ChargerTables = {Rows(Commands), {}, {}, {}};
} // namespace

TBrannocInterface::TBrannocInterface() : TFamilyBase(S, S.Id, ChargerTables) {}

std::string TBrannocInterface::GetDescription() { return "Battery Charger"; }
bool TBrannocInterface::BeginSettings() { return false; }
bool TBrannocInterface::ProgramSettings() { return false; }
bool TBrannocInterface::SetParameter(const std::string&, int32_t) { return false; }
bool TBrannocInterface::SendCommand(const std::string& Name) { return TFamilyBase::SendCommand(Name); }
std::string TBrannocInterface::DefaultName(int32_t) const { return std::string(); }
void TBrannocInterface::Decode(const TZelLinkMessage&) {}
int64_t TBrannocInterface::CommandData(const TFamilyCommand&) { return 0; }
bool TBrannocInterface::CompleteNow() { return false; }
