/*
 * Supplies the inverter-specific half of a family interface: constant tables that the shared base
 * and catalogue helpers walk, and a few hooks the base calls. An incoming reply is turned into a
 * number by its row in Replies, then handed by Decode to the store in ReplyStores that writes it
 * into S. Reads go the other way: a name is looked up in Catalogue, whose row knows where in the
 * state the value lies and how to show it. The stores and rows share nothing but TState and the
 * received flags, so a new reply usually needs a row in several tables. The tables are constant
 * expressions, which lets the build check some of them against each other.
 */
#include "families/TarvixInterface.h"

#include "common/Common.h"
#include "families/Catalogue.h"

#include <string>
#include <vector>

using namespace Tarvix;
using TState = TTarvixInterface::TState;

namespace {

// What the completeness test needs, and ResetData clears. Reply 21 and the
// front panel are cleared as well but not needed.
constexpr int RequiredFlags[] = {DCInVoltageFlag, DCInCurrentFlag, ACOutVoltageFlag, ACOutCurrentFlag,
    ACOutPowerVAFlag, ACOutPowerPercentFlag, ACOutFrequencyFlag, DCStatusFlag, ACStatusFlag, ModesFlag, ErrorsFlag,
    ExternalAlarmsFlag, DeviceNameFlag, SerialNumberFlag, RevisionFlag, IdentificationFlag};
// An inverter that sends neither reply can still become complete, since these flags are not among
// the required ones. They must be cleared all the same: a FrontPanelShownFlag left raised would
// keep the panel rows counted as received after a reset.
constexpr int AlsoResetFlags[] = {Reply21Flag, FrontPanelShownFlag};

// Filled by position, so the order has to follow the members of TTables. The two flag lists stand
// next to each other: the required ones come first, then those that are merely cleared.
constexpr TFamilyBase::TTables InverterTables = {Rows(Commands), Rows(PeriodicRequests), Rows(RequiredFlags),
    Rows(AlsoResetFlags), Rows(Replies), Rows(Models)};

// ---------------------------------------------------------------- replies --

// Which bit of which reply sets which status item.
struct TStatusBit {
    // The reply the bit belongs to. One bit number may occur under several codes: bit 0 is a low
    // DC input in DCStatus and Errors, but continuous mode in Modes.
    uint8_t Code;
    // Counted from 0 at the lowest bit of the decoded number.
    int Bit;
    // A pointer to member, not to an object, so the constant table can serve whichever TState a
    // store is given.
    bool TState::*Member;
};

// Each row writes a member of its own, so the order of rows does not matter. A warning and an
// error of the same kind, such as LowDCInVoltage and LowDCInVoltageError, are kept apart because
// they come from different replies. Bits without a row are ignored. A new status item needs a row
// here, a bool in TState and, to be readable by name, a row in Catalogue.
constexpr TStatusBit StatusBits[] = {
    {Reply::DCStatus, DCStatusBit::LowDCInVoltage, &TState::LowDCInVoltage},
    {Reply::DCStatus, DCStatusBit::HighDCInVoltage, &TState::HighDCInVoltage},
    {Reply::DCStatus, DCStatusBit::HighDCInCurrent, &TState::HighDCInCurrent},
    {Reply::DCStatus, DCStatusBit::HighDCInRipple, &TState::HighDCInRipple},
    {Reply::DCStatus, DCStatusBit::DCFail, &TState::DCFail},
    {Reply::ACStatus, ACStatusBit::LowACOutVoltage, &TState::LowACOutVoltage},
    {Reply::ACStatus, ACStatusBit::ACFail, &TState::ACFail},
    {Reply::Modes, ModeBit::Continuous, &TState::ContinuousMode},
    {Reply::Modes, ModeBit::ASB, &TState::ASBMode},
    {Reply::Modes, ModeBit::Error, &TState::ErrorMode},
    {Reply::Modes, ModeBit::Standby, &TState::StandbyMode},
    {Reply::Modes, ModeBit::AlarmContactTriggered, &TState::AlarmContactTriggered},
    {Reply::Modes, ModeBit::FanRunning, &TState::FanRunning},
    {Reply::Modes, ModeBit::ExternalProgrammingEnabled, &TState::ExternalProgrammingEnabled},
    {Reply::Modes, ModeBit::LowBatteryProtectEnabled, &TState::LowBatteryProtectEnabled},
    {Reply::Errors, ErrorBit::LowDCInVoltage, &TState::LowDCInVoltageError},
    {Reply::Errors, ErrorBit::HighDCInVoltage, &TState::HighDCInVoltageError},
    {Reply::Errors, ErrorBit::HighDCInRipple, &TState::HighDCInRippleError},
    {Reply::Errors, ErrorBit::ShortCircuit, &TState::ShortCircuitError},
    {Reply::Errors, ErrorBit::Overload, &TState::OverloadError},
    {Reply::Errors, ErrorBit::HighTemperature, &TState::HighTemperatureError},
    {Reply::Errors, ErrorBit::Fatal, &TState::FatalError},
};

using FrontPanel::BitOf;

// The code is a template argument because a store is called with only the state, the number and
// the message; each status reply thus gets its own instance over the one shared table. For Modes,
// the value 0x4021 has bits 0, 5 and 14 set: ContinuousMode, StandbyMode and FanRunning become
// true and the other five mode items false.
template <uint8_t Code>
void StatusItems(TState& S, int32_t Value, const TZelLinkMessage&)
{
    // Clear bits are written as well as set ones, so a condition that has ended goes back to false
    // with the next reply. Rows of other codes are skipped and their items keep their values.
    for (const TStatusBit& row : StatusBits)
        if (row.Code == Code)
            S.*row.Member = BitOf(static_cast<uint32_t>(Value), row.Bit);
}

// One number holds both the switch position and the five LEDs, so the decoder fills two members of
// the state at once.
void PowerPanel(TState& S, int32_t Value, const TZelLinkMessage&)
{
    FrontPanel::DecodePowerPanel(static_cast<uint32_t>(Value), S.PowerSwitchPosition, S.PowerBarLeds);
}

// The replies that carry a number; the name is decoded apart. A measurement
// counts as received even while its number is not valid now; a status word
// only when it was taken.
constexpr TReceivedWhen Measured = TReceivedWhen::Always;
// Rows that give no third value take the default condition, which the status words rely on. The
// front panel row spells out Valid only to reach the fourth value: it raises FrontPanelShownFlag
// in place of a flag numbered by its own code 110.
constexpr TCodedStore<TState> ReplyStores[] = {
    {Reply::DCInVoltage, StoreIn<&TState::DCInVoltage>, Measured},
    {Reply::DCInCurrent, StoreIn<&TState::DCInCurrent>, Measured},
    {Reply::Reply21, StoreIn<&TState::Reply21Value>, Measured},
    {Reply::DCStatus, StatusItems<Reply::DCStatus>},
    {Reply::ACOutVoltage, StoreIn<&TState::ACOutVoltage>, Measured},
    {Reply::ACOutCurrent, StoreIn<&TState::ACOutCurrent>, Measured},
    {Reply::ACOutPowerVA, StoreIn<&TState::ACOutPowerVA>, Measured},
    {Reply::ACOutPowerPercent, StoreIn<&TState::ACOutPowerPercent>, Measured},
    {Reply::ACOutFrequency, StoreIn<&TState::ACOutFrequency>, Measured},
    {Reply::ACStatus, StatusItems<Reply::ACStatus>},
    {Reply::FrontPanel, PowerPanel, TReceivedWhen::Valid, FrontPanelShownFlag},
    {Reply::Modes, StatusItems<Reply::Modes>},
    {Reply::Errors, StatusItems<Reply::Errors>},
    {Reply::ExternalAlarms, StoreAlarmBits},
    {Reply::SerialNumber, StoreInId<&TTarvixInterface::TID::SerialNumber>},
    {Reply::Revision, StoreInId<&TTarvixInterface::TID::Revision>},
    {Reply::Identification, StoreInId<&TTarvixInterface::TID::Version>},
};
// Stops the build when a reply and its store drift apart, for instance when a row is added to only
// one table. Replies has one row more than ReplyStores: DeviceName, which is text and has no
// numeric store.
static_assert(StoresMatchReplies(Replies, ReplyStores));

// ------------------------------------------------------------- catalogue --

using TContext = TCatalogueContext<TState>;
using TRow = TCatalogueRow<TState>;
using TSource = int64_t (*)(const TContext&);
using TFormat = std::string (*)(int64_t, const TContext&);

// Catalogue rows take formatters that also receive the context; PlainFormat gives SwitchText that
// signature. LedFormat does the same for LedText.
constexpr TFormat SwitchFormat = PlainFormat<SwitchText, TState>;
constexpr TFormat LedFormat = PlainFormat<LedText, TState>;

// The DC input's range follows the model; a device of no known model has
// no DC input voltage to show.
constexpr auto DCInVoltageRange = MaximumByModel<FindModel, &TFamilyModel::MaximumVoltage, TState>;

// The tables below are constant expressions, so their shared captions must be too.
constexpr const char* Parameter = "Parameter";
constexpr const char* Status = "Status";
constexpr const char* DCIn = "DC In";
constexpr const char* ACOut = "AC Out";

// Builds a row for a plain number, which needs no formatter. Source yields the value in its stored
// unit and Decimals places the point: an AC output current stored as 83 with one decimal stands
// for 8.3 A. Flag names the reception that ListValues asks about for this row.
constexpr TRow Measurement(const char* Name, const char* Subgroup, const char* Caption, const char* Units,
    TSource Source, int32_t Minimum, int32_t Maximum, int32_t Decimals, int Flag)
{
    return {Name, Parameter, Subgroup, Caption, Units, Source, TShow::Number, nullptr, Minimum, Maximum, Decimals,
        TReceivedBy(Flag)};
}

// Builds a row for a bool, read as 0 or 1, which explains the fixed range. Show only chooses the
// wording, Yes/No or On/Off. Several items may share one flag, because a single status reply
// brings them all.
constexpr TRow StatusItem(const char* Name, const char* Caption, TSource Source, TShow Show, int Flag)
{
    return {Name, Status, "", Caption, "", Source, Show, nullptr, 0, 1, 0, TReceivedBy(Flag)};
}

// Builds a row whose number is turned into text by Format, which TShow::Formatted depends on. The
// flag is fixed, since the switch and the LEDs arrive together in the front panel reply.
constexpr TRow PanelItem(const char* Name, const char* Caption, TSource Source, TFormat Format)
{
    return {Name, Status, "", Caption, "", Source, TShow::Formatted, Format, 0, 2, 0, TReceivedBy(FrontPanelShownFlag)};
}

constexpr TShow YesNo = TShow::YesNo;
constexpr TShow OnOff = TShow::OnOff;

// Names are the keys callers look up, so changing one breaks them. The DC input voltage is written
// out in full because it alone takes its range from the model: the 0 is replaced by the model's
// maximum, for type code 5 400 tenths, or 40.0 V. The nominal battery voltage has no received
// flag, as no reply carries it; Accepted derives it from the model.
constexpr TRow Catalogue[] = {
    {"PAR_DC_IN_VOLTAGE", Parameter, DCIn, "Voltage", "V", Field<&TState::DCInVoltage>, TShow::Number, nullptr, 0,
        0 /* by model */, 1, TReceivedBy(DCInVoltageFlag), 0, DCInVoltageRange},
    Measurement("PAR_DC_IN_CURRENT", DCIn, "Current", "A", Field<&TState::DCInCurrent>, 0, 500, 0, DCInCurrentFlag),
    Measurement("PAR_AC_OUT_VOLTAGE", ACOut, "Voltage", "V", Field<&TState::ACOutVoltage>, 0, 260, 0, ACOutVoltageFlag),
    Measurement("PAR_AC_OUT_CURRENT", ACOut, "Current", "A", Field<&TState::ACOutCurrent>, 0, 25, 1, ACOutCurrentFlag),
    Measurement("PAR_AC_OUT_POWER_VA", ACOut, "Power", "VA", Field<&TState::ACOutPowerVA>, 0, 3000, 0,
        ACOutPowerVAFlag),
    Measurement("PAR_AC_OUT_POWER_PERCENT", ACOut, "Power", "%", Field<&TState::ACOutPowerPercent>, 0, 200, 0,
        ACOutPowerPercentFlag),
    Measurement("PAR_AC_OUT_FREQUENCY", ACOut, "Frequency", "Hz", Field<&TState::ACOutFrequency>, 50, 60, 0,
        ACOutFrequencyFlag),
    {"SPEC_NOMINAL_BATTERY_VOLTAGE", "Specification", "", "Nominal Battery Voltage", "",
        Field<&TState::NominalBatteryVoltage>, TShow::Number, nullptr, 0, 48, 0},

    StatusItem("STAT_LOW_DC_IN_VOLTAGE", "Low DC In Voltage", Field<&TState::LowDCInVoltage>, YesNo, DCStatusFlag),
    StatusItem("STAT_HIGH_DC_IN_VOLTAGE", "High DC In Voltage", Field<&TState::HighDCInVoltage>, YesNo, DCStatusFlag),
    StatusItem("STAT_HIGH_DC_IN_CURRENT", "High DC In Current", Field<&TState::HighDCInCurrent>, YesNo, DCStatusFlag),
    StatusItem("STAT_HIGH_DC_IN_RIPPLE", "High DC In Ripple", Field<&TState::HighDCInRipple>, YesNo, DCStatusFlag),
    StatusItem("STAT_DC_FAIL", "DC Fail", Field<&TState::DCFail>, YesNo, DCStatusFlag),
    StatusItem("STAT_LOW_AC_OUT_VOLTAGE", "Low AC Out Voltage", Field<&TState::LowACOutVoltage>, YesNo, ACStatusFlag),
    StatusItem("STAT_AC_FAIL", "AC Fail", Field<&TState::ACFail>, YesNo, ACStatusFlag),
    StatusItem("STAT_CONTINOUS_MODE", "Continuous Mode", Field<&TState::ContinuousMode>, OnOff, ModesFlag),
    StatusItem("STAT_ASB_MODE", "ASB Mode", Field<&TState::ASBMode>, OnOff, ModesFlag),
    StatusItem("STAT_ERROR_MODE", "Error Mode", Field<&TState::ErrorMode>, OnOff, ModesFlag),
    StatusItem("STAT_STANDBY_MODE", "Standby Mode", Field<&TState::StandbyMode>, OnOff, ModesFlag),
    StatusItem("STAT_ALARM_CONTACT_TRIGGERED", "Alarm Contact Triggered", Field<&TState::AlarmContactTriggered>,
        YesNo, ModesFlag),
    StatusItem("STAT_FAN_RUNNING", "Fan Running", Field<&TState::FanRunning>, YesNo, ModesFlag),
    StatusItem("STAT_EXTERNAL_PROGRAMMING_ENABLED", "External Programming", Field<&TState::ExternalProgrammingEnabled>,
        OnOff, ModesFlag),
    StatusItem("STAT_LOW_BATTERY_PROTECT_ENABLED", "Low Battery Protect", Field<&TState::LowBatteryProtectEnabled>,
        OnOff, ModesFlag),
    PanelItem("STAT_POWER_SWITCH_POSITION", "Power Switch Position", Field<&TState::PowerSwitchPosition>, SwitchFormat),
    // Reception makes the LEDs 0, 2 or 4; the range is the green one.
    PanelItem("STAT_POWER_BAR_LED_5_PERCENT", "Power Bar Led 5%", Element<&TState::PowerBarLeds, 0>, LedFormat),
    PanelItem("STAT_POWER_BAR_LED_25_PERCENT", "Power Bar Led 25%", Element<&TState::PowerBarLeds, 1>, LedFormat),
    PanelItem("STAT_POWER_BAR_LED_50_PERCENT", "Power Bar Led 50%", Element<&TState::PowerBarLeds, 2>, LedFormat),
    PanelItem("STAT_POWER_BAR_LED_75_PERCENT", "Power Bar Led 75%", Element<&TState::PowerBarLeds, 3>, LedFormat),
    PanelItem("STAT_POWER_BAR_LED_100_PERCENT", "Power Bar Led 100%", Element<&TState::PowerBarLeds, 4>, LedFormat),
    StatusItem("STAT_LOW_DC_IN_VOLTAGE_ERROR", "Low DC In Voltage Error", Field<&TState::LowDCInVoltageError>, OnOff,
        ErrorsFlag),
    StatusItem(
        "STAT_HIGH_DC_IN_VOLTAGE_ERROR", "High DC In Voltage Error", Field<&TState::HighDCInVoltageError>, OnOff,
        ErrorsFlag),
    StatusItem("STAT_HIGH_DC_IN_RIPPLE_ERROR", "High DC In Ripple Error", Field<&TState::HighDCInRippleError>, OnOff,
        ErrorsFlag),
    StatusItem("STAT_SHORT_CIRCUIT_ERROR", "Short Circuit Error", Field<&TState::ShortCircuitError>, OnOff, ErrorsFlag),
    StatusItem("STAT_OVERLOAD_ERROR", "Overload Error", Field<&TState::OverloadError>, OnOff, ErrorsFlag),
    StatusItem("STAT_HIGH_TEMPERATURE_ERROR", "High Temperature Error", Field<&TState::HighTemperatureError>, OnOff,
        ErrorsFlag),
    StatusItem("STAT_FATAL_ERROR", "Fatal Error", Field<&TState::FatalError>, OnOff, ErrorsFlag),
    StatusItem("STAT_EXTERNAL_ALARM_1", "External Alarm 1", Element<&TState::ExternalAlarms, 0>, OnOff,
        ExternalAlarmsFlag),
    StatusItem("STAT_EXTERNAL_ALARM_2", "External Alarm 2", Element<&TState::ExternalAlarms, 1>, OnOff,
        ExternalAlarmsFlag),
    StatusItem("STAT_EXTERNAL_ALARM_3", "External Alarm 3", Element<&TState::ExternalAlarms, 2>, OnOff,
        ExternalAlarmsFlag),
    StatusItem("STAT_EXTERNAL_ALARM_4", "External Alarm 4", Element<&TState::ExternalAlarms, 3>, OnOff,
        ExternalAlarmsFlag),
    StatusItem("STAT_EXTERNAL_ALARM_5", "External Alarm 5", Element<&TState::ExternalAlarms, 4>, OnOff,
        ExternalAlarmsFlag),
    StatusItem("STAT_EXTERNAL_ALARM_6", "External Alarm 6", Element<&TState::ExternalAlarms, 5>, OnOff,
        ExternalAlarmsFlag),
    StatusItem("STAT_EXTERNAL_ALARM_7", "External Alarm 7", Element<&TState::ExternalAlarms, 6>, OnOff,
        ExternalAlarmsFlag),
    StatusItem("STAT_EXTERNAL_ALARM_8", "External Alarm 8", Element<&TState::ExternalAlarms, 7>, OnOff,
        ExternalAlarmsFlag),
};

} // namespace

// The base is constructed before the member S, so its constructor may do no more than keep what it
// is handed. Anything it wrote into S would be overwritten by the initialisers of TState.
TTarvixInterface::TTarvixInterface() : TFamilyBase(S, S.Id, InverterTables) {}

// ------------------------------------------------------------- operations --

std::string TTarvixInterface::GetDescription() { return "DC to AC Sinewave Inverter"; }

// Goes through the static lookup with the live state, so a name gives the same result here as for
// a separately held TState. The argument Parameter hides the caption constant of that name.
bool TTarvixInterface::GetParameter(const std::string& Name, TDeviceParameter& Parameter)
{
    return CatalogueParameter(Name, S, Parameter);
}

std::vector<TNamedValue> TTarvixInterface::ListValues()
{
    std::vector<TNamedValue> values;
    // The context pairs the state with the firmware version for the row functions. The lambda lets
    // the catalogue code, which knows nothing of this class, ask whether a row's flag has been
    // raised.
    ListCatalogue(Rows(Catalogue), TContext{S, S.Id.Version}, [this](int Flag) { return Received(Flag); }, values);
    return values;
}

// Works on the State passed in and touches no interface object, so the version must also come from
// State. No received flags are passed: unlike ListValues, the lookup cannot tell a value that has
// arrived from one still at its initial value.
bool TTarvixInterface::CatalogueParameter(const std::string& Name, const TState& State, TDeviceParameter& Parameter)
{
    return LookUpCatalogue(Rows(Catalogue), Name, TContext{State, State.Id.Version}, Parameter);
}

// Only the firmware that speaks when asked is polled; the others send on
// their own.
bool TTarvixInterface::Polls(const TPeriodicRequest&) const
{
    // Both conditions must hold: a known model and a stored version of exactly 500. The request is
    // not examined because PeriodicRequests holds a single one, whose table row sets the 1500 ms
    // of silence.
    return Model() && S.Id.Version == PolledVersion;
}

// -------------------------------------------------------------- reception --

void TTarvixInterface::Accepted(const TZelLinkMessage&)
{
    // Null when the type code matches no row of Models, so it has to be tested before use.
    const TFamilyModel* model = Model();
    // Type code 6 gives 48, for example. An unknown model gives -1, which stays distinct from the
    // initial 0 that means no message yet.
    S.NominalBatteryVoltage = model ? model->NominalBatteryVoltage : -1;
}

// Selects the store by the message's code and writes into S; the ReplyStores row also decides
// whether an invalid number still counts as received.
void TTarvixInterface::Decode(const TZelLinkMessage& Msg) { DecodeCoded(Msg, Rows(ReplyStores), S); }
