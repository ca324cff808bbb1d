#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The complete settings of one Kalvex Pro battery monitor as a preset keeps
// them: 42 settings, each the monitor's own setting code, plus reserved slots.
// A plain value of fifty 32-bit slots (200 bytes), copied whole wherever it
// moves. No widgets here: the preset store uses it too.
struct TKalvexProSetupRecord {
    static constexpr size_t SlotCount = 50;
    static constexpr size_t ByteSize = SlotCount * 4;
    using TBytes = std::array<uint8_t, ByteSize>;

    uint32_t AutoSyncVoltage = 0;             // slot 0
    uint32_t AutoSyncCurrent = 0;
    uint32_t AutoSyncTime = 0;
    uint32_t DischargeFloor = 0;
    uint32_t BatteryTemperature = 0;
    uint32_t TimeRemainingAverage = 0;        // slot 5
    uint32_t LowBatteryAlarmOnSOC = 0;
    uint32_t LowBatteryAlarmOnVolt = 0;
    uint32_t LowBatteryAlarmOffSOC = 0;
    uint32_t LowBatteryAlarmOnDelay = 0;
    uint32_t LowBatteryAlarmMinTime = 0;      // slot 10
    uint32_t LowBatteryAlarmMaxTime = 0;
    uint32_t LowBatteryAlarmContact = 0;
    uint32_t MainLowVoltageAlarmOn = 0;
    uint32_t MainLowVoltageAlarmOnDelay = 0;
    uint32_t MainLowVoltageAlarmContact = 0;  // slot 15
    uint32_t AuxLowVoltageAlarmOn = 0;
    uint32_t AuxLowVoltageAlarmOnDelay = 0;
    uint32_t AuxLowVoltageAlarmContact = 0;
    uint32_t MainHighVoltageAlarmOn = 0;
    uint32_t MainHighVoltageAlarmOnDelay = 0; // slot 20
    uint32_t MainHighVoltageAlarmContact = 0;
    uint32_t AuxHighVoltageAlarmOn = 0;
    uint32_t AuxHighVoltageAlarmOnDelay = 0;
    uint32_t AuxHighVoltageAlarmContact = 0;
    uint32_t Reserved1 = 0;                   // slot 25
    uint32_t BatteryCapacity = 0;
    uint32_t NominalDischargeRate = 0;
    uint32_t NominalTemperature = 0;
    uint32_t TemperatureCoefficient = 0;
    uint32_t PeukertExponent = 0;             // slot 30
    uint32_t SelfDischargeRate = 0;
    uint32_t ChargeEfficiencyFactor = 0;
    uint32_t DisplayParameter = 0;
    uint32_t ShuntAmpRating = 0;
    uint32_t ShuntMVRating = 0;               // slot 35
    uint32_t BacklightMode = 0;
    uint32_t AlarmContactPolarity = 0;
    uint32_t VoltagePrescaler = 0;
    uint32_t TemperatureUnits = 0;
    uint32_t AuxMode = 0;                     // slot 40
    uint32_t CommunicationMode = 0;
    uint32_t SetupLock = 0;
    uint32_t Reserved2[7] = {};               // slots 43 to 49

    // Slot by number (0..49), reserved slots included.
    uint32_t Slot(size_t Index) const;
    void SetSlot(size_t Index, uint32_t Value);

    // The preset file's form: every slot little-endian, whatever the machine.
    TBytes ToBytes() const;
    static TKalvexProSetupRecord FromBytes(const TBytes& Bytes);
    // The same from a buffer that holds at least ByteSize bytes.
    static TKalvexProSetupRecord FromBytes(const uint8_t* Bytes);

    // Writes the default code into each of the 42 settings; the reserved
    // slots keep whatever they hold.
    void LoadDefaults();

    friend bool operator==(const TKalvexProSetupRecord& A, const TKalvexProSetupRecord& B);
    friend bool operator!=(const TKalvexProSetupRecord& A, const TKalvexProSetupRecord& B) { return !(A == B); }
};

// One setting of the record: its slot, the monitor's name for it, the field
// that holds it and the code a new preset starts with.
struct TKalvexProSetting {
    size_t Slot;
    const char* Name;
    uint32_t TKalvexProSetupRecord::*Field;
    uint32_t Default;
};

constexpr size_t KalvexProSettingCount = 42;

// The field-by-setting table, in slot order: the order in which the device
// operations set, read and compare the settings. Reserved slots are not in it.
extern const std::array<TKalvexProSetting, KalvexProSettingCount> KalvexProSettings;
