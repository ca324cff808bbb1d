/*
 * Gives the settings record three further views: numbered slots, the preset file's bytes and a
 * table of settings with their defaults. Slot and SetSlot treat the record as an array of 32-bit
 * words, and ToBytes and FromBytes go through them to carry the fifty slots, reserved ones
 * included, in a fixed byte order. The table ties a slot number to a field and a starting code,
 * and LoadDefaults walks it. The assertions check at compile time the layout that this memory
 * access relies on.
 */
#include "setup/CommonFrameRecords.h"

#include <cstring>
#include <type_traits>

// Slots are reached by their byte offset, so the layout must be exactly the
// fifty slots in order with nothing between them.
static_assert(sizeof(TKalvexProSetupRecord) == TKalvexProSetupRecord::ByteSize);
// Members of a standard-layout type lie in memory in the order they are declared, which offsetof
// below and the slot arithmetic depend on.
static_assert(std::is_standard_layout_v<TKalvexProSetupRecord>);
// Copying bytes in and out with memcpy is defined only for such a type; a std::string field, say,
// would break Slot and SetSlot.
static_assert(std::is_trivially_copyable_v<TKalvexProSetupRecord>);
// The offset is the slot number times 4: slot 25 is at 100, slot 42 at 168. This catches a field
// added at the cost of a reserved slot, which would leave the total size right.
static_assert(offsetof(TKalvexProSetupRecord, Reserved1) == 100);
static_assert(offsetof(TKalvexProSetupRecord, BatteryCapacity) == 104);
static_assert(offsetof(TKalvexProSetupRecord, SetupLock) == 168);
static_assert(offsetof(TKalvexProSetupRecord, Reserved2) == 172);

using R = TKalvexProSetupRecord;

// Slot 25 is reserved and has no entry, so position and slot number agree only up to 24: the entry
// at position 25 is slot 26. Use the Slot member to find a slot.
const std::array<TKalvexProSetting, KalvexProSettingCount> KalvexProSettings = {{
    {0, "FUNC_AUTO_SYNC_VOLTAGE", &R::AutoSyncVoltage, 52},
    {1, "FUNC_AUTO_SYNC_CURRENT", &R::AutoSyncCurrent, 15},
    {2, "FUNC_AUTO_SYNC_TIME", &R::AutoSyncTime, 10},
    {3, "FUNC_DISCHARGE_FLOOR", &R::DischargeFloor, 50},
    {4, "FUNC_BATTERY_TEMPERATURE", &R::BatteryTemperature, 40},
    {5, "FUNC_TIME_REMAINING_AVERAGE", &R::TimeRemainingAverage, 1},
    {6, "FUNC_LOW_BATTERY_ALARM_ON_SOC", &R::LowBatteryAlarmOnSOC, 50},
    {7, "FUNC_LOW_BATTERY_ALARM_ON_VOLT", &R::LowBatteryAlarmOnVolt, 25},
    {8, "FUNC_LOW_BATTERY_ALARM_OFF_SOC", &R::LowBatteryAlarmOffSOC, 79},
    {9, "FUNC_LOW_BATTERY_ALARM_ON_DELAY", &R::LowBatteryAlarmOnDelay, 2},
    {10, "FUNC_LOW_BATTERY_ALARM_MIN_TIME", &R::LowBatteryAlarmMinTime, 0},
    {11, "FUNC_LOW_BATTERY_ALARM_MAX_TIME", &R::LowBatteryAlarmMaxTime, 19},
    {12, "FUNC_LOW_BATTERY_ALARM_CONTACT", &R::LowBatteryAlarmContact, 1},
    {13, "FUNC_MAIN_LOW_VOLTAGE_ALARM_ON", &R::MainLowVoltageAlarmOn, 25},
    {14, "FUNC_MAIN_LOW_VOLTAGE_ALARM_ON_DELAY", &R::MainLowVoltageAlarmOnDelay, 2},
    {15, "FUNC_MAIN_LOW_VOLTAGE_ALARM_CONTACT", &R::MainLowVoltageAlarmContact, 0},
    {16, "FUNC_AUX_LOW_VOLTAGE_ALARM_ON", &R::AuxLowVoltageAlarmOn, 25},
    {17, "FUNC_AUX_LOW_VOLTAGE_ALARM_ON_DELAY", &R::AuxLowVoltageAlarmOnDelay, 2},
    {18, "FUNC_AUX_LOW_VOLTAGE_ALARM_CONTACT", &R::AuxLowVoltageAlarmContact, 0},
    {19, "FUNC_MAIN_HIGH_VOLTAGE_ALARM_ON", &R::MainHighVoltageAlarmOn, 60},
    {20, "FUNC_MAIN_HIGH_VOLTAGE_ALARM_ON_DELAY", &R::MainHighVoltageAlarmOnDelay, 1},
    {21, "FUNC_MAIN_HIGH_VOLTAGE_ALARM_CONTACT", &R::MainHighVoltageAlarmContact, 0},
    {22, "FUNC_AUX_HIGH_VOLTAGE_ALARM_ON", &R::AuxHighVoltageAlarmOn, 60},
    {23, "FUNC_AUX_HIGH_VOLTAGE_ALARM_ON_DELAY", &R::AuxHighVoltageAlarmOnDelay, 1},
    {24, "FUNC_AUX_HIGH_VOLTAGE_ALARM_CONTACT", &R::AuxHighVoltageAlarmContact, 0},
    {26, "FUNC_BATTERY_CAPACITY", &R::BatteryCapacity, 180},
    {27, "FUNC_NOMINAL_DISCHARGE_RATE", &R::NominalDischargeRate, 19},
    {28, "FUNC_NOMINAL_TEMPERATURE", &R::NominalTemperature, 20},
    {29, "FUNC_TEMPERATURE_COEFFICIENT", &R::TemperatureCoefficient, 50},
    {30, "FUNC_PEUKERT_EXPONENT", &R::PeukertExponent, 25},
    {31, "FUNC_SELF_DISCHARGE_RATE", &R::SelfDischargeRate, 0},
    {32, "FUNC_CHARGE_EFFICIENCY_FACTOR", &R::ChargeEfficiencyFactor, 51},
    {33, "FUNC_DISPLAY_PARAMETER", &R::DisplayParameter, 127},
    {34, "FUNC_SHUNT_AMP_RATING", &R::ShuntAmpRating, 50},
    {35, "FUNC_SHUNT_MV_RATING", &R::ShuntMVRating, 0},
    {36, "FUNC_BACKLIGHT_MODE", &R::BacklightMode, 4},
    {37, "FUNC_ALARM_CONTACT_POLARITY", &R::AlarmContactPolarity, 0},
    {38, "FUNC_VOLTAGE_PRESCALER", &R::VoltagePrescaler, 0},
    {39, "FUNC_TEMPERATURE_UNITS", &R::TemperatureUnits, 0},
    {40, "FUNC_AUX_MODE", &R::AuxMode, 0},
    {41, "FUNC_COMMUNICATION_MODE", &R::CommunicationMode, 0},
    {42, "FUNC_SETUP_LOCK", &R::SetupLock, 0},
}};

uint32_t TKalvexProSetupRecord::Slot(size_t Index) const
{
    // An index of 50 or more answers 0, which a caller cannot tell from a slot that holds 0.
    uint32_t value = 0;
    if (Index < SlotCount)
        std::memcpy(&value, reinterpret_cast<const unsigned char*>(this) + Index * 4, 4);
    return value;
}

void TKalvexProSetupRecord::SetSlot(size_t Index, uint32_t Value)
{
    // An index past the end is ignored without any report.
    if (Index < SlotCount)
        std::memcpy(reinterpret_cast<unsigned char*>(this) + Index * 4, &Value, 4);
}

TKalvexProSetupRecord::TBytes TKalvexProSetupRecord::ToBytes() const
{
    TBytes bytes{};
    for (size_t i = 0; i < SlotCount; ++i) {
        const uint32_t value = Slot(i);
        // Shifting the value, not copying its memory, puts the lowest byte first on any machine:
        // 180 in slot 26 becomes bytes 104 to 107 as B4 00 00 00.
        for (size_t b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<uint8_t>(value >> (8 * b));
    }
    return bytes;
}

TKalvexProSetupRecord TKalvexProSetupRecord::FromBytes(const uint8_t* Bytes)
{
    TKalvexProSetupRecord record;
    for (size_t i = 0; i < SlotCount; ++i) {
        uint32_t value = 0;
        // The cast comes before the shift because a byte would otherwise be promoted to a signed
        // int, which a high byte of 0x80 or more shifted by 24 does not fit.
        for (size_t b = 0; b < 4; ++b)
            value |= static_cast<uint32_t>(Bytes[i * 4 + b]) << (8 * b);
        record.SetSlot(i, value);
    }
    return record;
}

TKalvexProSetupRecord TKalvexProSetupRecord::FromBytes(const TBytes& Bytes) { return FromBytes(Bytes.data()); }

void TKalvexProSetupRecord::LoadDefaults()
{
    for (const TKalvexProSetting& setting : KalvexProSettings)
        this->*setting.Field = setting.Default;
}

bool operator==(const TKalvexProSetupRecord& A, const TKalvexProSetupRecord& B)
{
    // With no padding between the slots the memory compare is exact. Reserved slots count too: two
    // records with the same 42 settings but a different reserved slot are unequal.
    return std::memcmp(&A, &B, TKalvexProSetupRecord::ByteSize) == 0;
}
