#include "zelsim/DeviceModel.h"

#include "common/Common.h"
#include "devices/DataFields.h"
#include "devices/DeviceInterfaceCommon.h"
#include "zelsim/ChargerModel.h"
#include "zelsim/InverterModel.h"
#include "zelsim/MonitorModel.h"
#include "zelsim/RequestTable.h"
#include "zelsim/VeskModel.h"

namespace zelsim {
namespace {

struct TKindRow {
    EKind Kind;
    const char* Name;
    bool (*Accepts)(int DeviceType);
    const char* Types;
    uint8_t DefaultType;
    int32_t DefaultVersion;
    int DefaultPeriodMs;
};

// The newer monitor's default version is the one with the wide group 5; the
// older monitor's the one that has every setting; the inverter's the one the
// program polls. The charger's four codes are not a range. Each kind speaks
// every 1.6 s, as on a real bus that all four share: often enough that the
// program, which takes a device silent for 2 s as gone, keeps them all;
// together below 70 % of the line, so that the program's asks and their
// answers fit.
constexpr TKindRow Kinds[] = {
    {EKind::Monitor, "monitor", [](int T) { return T == 33 || T == 34; }, "33 or 34", 34, 103, 1600},
    {EKind::OlderMonitor, "vesk", [](int T) { return T == VeskTypeCode; }, "32", VeskTypeCode, 110, 1600},
    {EKind::Inverter, "inverter", [](int T) { return T >= 4 && T <= 9; }, "4 to 9", 4, InverterPolledVersion,
        1600},
    {EKind::Charger, "charger", IsChargerType, "90, 91, 96 or 97", ChargerDefaultType, ChargerDefaultVersion,
        1600},
};

const TKindRow& RowOf(EKind Kind)
{
    for (const TKindRow& row : Kinds)
        if (row.Kind == Kind)
            return row;
    return Kinds[0];
}

} // namespace

bool IsRequestFor(uint8_t Address, uint8_t DeviceType, const TZelLinkMessage& Request)
{
    return (Request.Address == AnyAddress || Request.Address == Address)
        && (Request.DeviceType == AnyType || Request.DeviceType == DeviceType);
}

bool TDeviceModel::IsAddressedTo(const TZelLinkMessage& Request) const
{
    return IsRequestFor(Address(), DeviceType(), Request);
}

TZelLinkMessage TDeviceModel::Reply(uint8_t Code, int64_t Value, uint8_t Count) const
{
    return PackMessage(0, Address(), DeviceType(), Code, Value, Count);
}

const char* KindName(EKind Kind) { return RowOf(Kind).Name; }

bool KindFromName(const std::string& Name, EKind& Kind)
{
    for (const TKindRow& row : Kinds)
        if (Name == row.Name) {
            Kind = row.Kind;
            return true;
        }
    return false;
}

bool KindAcceptsType(EKind Kind, int DeviceType)
{
    return RowOf(Kind).Accepts(DeviceType);
}

const char* KindTypes(EKind Kind) { return RowOf(Kind).Types; }
uint8_t DefaultType(EKind Kind) { return RowOf(Kind).DefaultType; }
int32_t DefaultVersion(EKind Kind) { return RowOf(Kind).DefaultVersion; }
int DefaultPeriodMs(EKind Kind) { return RowOf(Kind).DefaultPeriodMs; }

std::unique_ptr<TDeviceModel> CreateModel(EKind Kind, uint8_t Address, uint8_t DeviceType, int32_t Version)
{
    switch (Kind) {
    case EKind::Monitor:
        return std::make_unique<TMonitorModel>(DefaultMonitorState(Address, DeviceType, Version));
    case EKind::OlderMonitor:
        return std::make_unique<TVeskModel>(DefaultVeskState(Address, DeviceType, Version));
    case EKind::Inverter:
        return std::make_unique<TInverterModel>(DefaultInverterState(Address, DeviceType, Version));
    case EKind::Charger:
        return std::make_unique<TChargerModel>(DefaultChargerState(Address, DeviceType, Version));
    }
    return nullptr;
}

int64_t SignMagnitude(int64_t Value, int SignBit)
{
    const int64_t mask = (int64_t{1} << SignBit) - 1;
    return Value < 0 ? ((int64_t{1} << SignBit) | (-Value & mask)) : (Value & mask);
}

int64_t HoursMinutesOrNotAvailable(int32_t Minutes)
{
    return Minutes < 0 ? (1 << 16) : (Minutes / 60) * 100 + Minutes % 60;
}

int64_t Temperature256ths(int32_t Tenths) { return Tenths <= 0 ? 0 : RoundHalfAway(Tenths * 25.6); }

void PutField(TZelLinkMessage& Msg, int64_t Value, int Width)
{
    WriteGroups(Msg.Data, Msg.DataLength, Width, static_cast<uint32_t>(Value));
    Msg.DataLength = static_cast<uint8_t>(Msg.DataLength + Width);
}

int64_t TakeField(const TZelLinkMessage& Msg, size_t& Pos, int Width)
{
    const uint32_t value = ReadGroups(Msg.Data, Pos, Width);
    Pos += static_cast<size_t>(Width);
    return value;
}

} // namespace zelsim
