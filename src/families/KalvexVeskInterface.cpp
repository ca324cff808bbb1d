#include "families/KalvexVeskInterface.h"

#include "common/Common.h"
#include "families/Catalogue.h"

using namespace KalvexVesk;
using TState = TKalvexVeskInterface::TState;

namespace {

// The history dump is asked for every 10 s, 2 s sooner while the monitor
// does not answer.
constexpr TPeriodicRequest PeriodicRequests[] = {
    {Command::GetHistoryDump, 10000, 2000},
};

// What the completeness test needs, and ResetData clears.
constexpr int RequiredFlags[] = {VoltageReceived, CurrentReceived, AmpHoursReceived, StateOfChargeReceived,
    TimeRemainingReceived, TemperatureReceived, StatusWordReceived, HistoryReceived, FunctionsReceived, IdReceived};

constexpr TFamilyBase::TTables MonitorTables = {Rows(Commands), Rows(PeriodicRequests), Rows(RequiredFlags), {}};

// ------------------------------------------------------- value replies --

void StoreTimeRemaining(TState& S, int32_t Value, const TZelLinkMessage& Msg)
{
    if (S.Id.Version == HoursMinutesVersion) {
        // These monitors estimate the time only while the battery discharges.
        S.MainBatteryTimeRemaining = S.MainBatteryCurrent < 0 && Value > 0 ? HoursMinutesToMinutes(Value) : -1;
        return;
    }
    S.MainBatteryTimeRemaining =
        (Msg.Data[0] & TimeRemainingCoding::NotAvailableMark) ? -1 : HoursMinutesToMinutes(Value);
}

void StoreTemperature(TState& S, int32_t Value, const TZelLinkMessage&)
{
    static_assert(TemperatureCoding::Fraction == 256);
    S.MainBatteryTemperature = Fraction256ToTenths(Value);
}

void StoreStatusWord(TState& S, int32_t Value, const TZelLinkMessage&)
{
    for (size_t i = 0; i < S.StatusBits.size(); ++i)
        S.StatusBits[i] = (Value >> StatusWordBits[i]) & 1;
}

constexpr TValueStore<TState> ValueHandlers[] = {
    {Reply::InstallerLockPassword, StoreIn<&TState::InstallerLockPassword>},
    {Reply::BatteryVoltage, StoreIn<&TState::MainBatteryVoltage>},
    {Reply::BatteryCurrent, StoreIn<&TState::MainBatteryCurrent>},
    {Reply::BatteryAmpHours, StoreIn<&TState::MainBatteryAmpHours>},
    {Reply::StateOfCharge, StoreIn<&TState::MainBatteryStateOfCharge>},
    {Reply::TimeRemaining, StoreTimeRemaining},
    {Reply::Temperature, StoreTemperature},
    {Reply::StatusWord, StoreStatusWord},
    // The identification reply is taken by TakeVersion.
};

// ------------------------------------------------------------- catalogue --

using TContext = TCatalogueContext<TState>;
using TRow = TCatalogueRow<TState>;
using TFormat = std::string (*)(int64_t, const TContext&);

template <int Bit>
int64_t StatusBitOf(const TContext& C)
{
    return C.State.StatusBit(Bit);
}

int64_t TemperatureSensorEnabled(const TContext& C)
{
    return C.State.Functions[BatteryTemperatureSetting] == AutomaticTemperature;
}

std::string Decimal(int64_t Number) { return std::to_string(Number); }

// A voltage setting's text: the code counts 0.1 V from 8.0 V, times the
// prescaler's factor.
std::string VoltageOf(int64_t A, const TContext& C)
{
    const int32_t prescaler = C.State.Functions[VoltagePrescalerSetting];
    const int64_t factor = prescaler == 1 ? 5 : prescaler == 2 ? 10 : 1;
    return Fixed64ToText((A + 80) * factor, 1);
}

std::string VoltageText(int64_t Code, const TContext& C) { return VoltageOf(Code, C); }
std::string LowVoltageAlarmText(int64_t Code, const TContext& C) { return Code == 0 ? "Off" : VoltageOf(Code - 1, C); }
std::string HighVoltageAlarmText(int64_t Code, const TContext& C)
{
    return Code == 0 ? "Off" : VoltageOf(Code + 19, C);
}

// (code + 1) x 0.5 % of the capacity.
std::string AutoSyncCurrentText(int64_t Code, const TContext&) { return Fixed64ToText((Code + 1) * 5, 1); }

std::string AlarmOffText(int64_t Code, const TContext&) { return Code == 100 ? "Full" : Decimal(Code + 1); }

std::string EfficiencyText(int64_t Code, const TContext&)
{
    if (Code == 50)
        return "Automatic";
    if (Code == 51)
        return "Automatic / Reset to 90%";
    return Decimal(Code + 50);
}

std::string BatteryTemperatureText(int64_t Code, const TContext&)
{
    return Code == AutomaticTemperature ? "Automatic" : Decimal(Code);
}

std::string CoefficientText(int64_t Code, const TContext&) { return Code == 0 ? "Off" : Fixed64ToText(Code * 5, 2); }

std::string TimeRemainingAverageText(int64_t Code, const TContext&) { return Decimal(Code * 3); }

std::string TemperatureUnitsText(int64_t Code, const TContext&) { return Code == 0 ? "°C" : "°F"; }

constexpr const char* PrescalerTexts[] = {"1:1", "1:5", "1:10"};
std::string PrescalerText(int64_t Code, const TContext&) { return PickText(PrescalerTexts, Code, ""); }

// Off, 10 to 60 s, on, automatic.
std::string BacklightText(int64_t Code, const TContext&)
{
    if (Code == 0)
        return "Off";
    if (Code >= 1 && Code <= 6)
        return Decimal(Code * 10);
    return Code == 7 ? "On" : Code == 8 ? "Automatic" : "";
}

std::string PolarityText(int64_t Code, const TContext&) { return Code == 0 ? "Normally Open" : "Normally Closed"; }

// What the display shows in turn, by bit; bit 3 has no word of its own, so
// everything shown is "All" whether it is set or not.
constexpr const char* DisplayFlagWords[] = {"Volts ", "Amps ", "Amp-hours ", "", "SOC ", "Time-remaining ", "Temperature "};
constexpr int64_t EverythingShown = 127;
constexpr int64_t EverythingShownButBit3 = 119;

std::string DisplayFlagsText(int64_t Code, const TContext&)
{
    if (Code == EverythingShown || Code == EverythingShownButBit3)
        return "All";
    return SetBitWords(DisplayFlagWords, Code);
}

// The tables below are constant expressions, so their shared captions must be too.
constexpr const char* Parameter = "Parameter";
constexpr const char* Status = "Status";
constexpr const char* History = "History";
constexpr const char* Setup = "Setup";
constexpr const char* Battery = "Battery";

// A setting's row: its name and source come from its index in the setting table.
template <size_t Index>
constexpr TRow SettingRow(const char* Caption, const char* Units, TFormat Format, int32_t Maximum,
    int32_t MinimumVersion = 0)
{
    return {Settings[Index].Name, Setup, "", Caption, Units, Element<&TState::Functions, Index>, TShow::Formatted,
        Format, 0, Maximum, 0, TReceivedBy(FunctionsReceived), MinimumVersion};
}

template <THistoryField Field>
constexpr TRow CounterRow(const char* Name, const char* Caption)
{
    return {Name, History, "", Caption, "", Element<&TState::History, Field>, TShow::Number, nullptr, 0, 9999, 0,
        TReceivedBy(HistoryReceived)};
}

template <THistoryField Field>
constexpr TRow DischargeRow(
    const char* Name, const char* Caption, const char* Units, int32_t Minimum, int32_t MinimumVersion = 0)
{
    return {Name, History, "", Caption, Units, Element<&TState::History, Field>, TShow::Negated, nullptr, Minimum, 0, 1,
        TReceivedBy(HistoryReceived), MinimumVersion};
}

template <int Bit>
constexpr TRow StatusRow(const char* Name, const char* Caption, TShow Show)
{
    return {Name, Status, "", Caption, "", StatusBitOf<Bit>, Show, nullptr, 0, 1, 0, TReceivedBy(StatusWordReceived)};
}

constexpr TRow Catalogue[] = {
    {"PAR_BATTERY_VOLTAGE", Parameter, Battery, "Voltage", "V", Field<&TState::MainBatteryVoltage>, TShow::Number, nullptr, 0, 3500, 2, TReceivedBy(VoltageReceived)},
    {"PAR_BATTERY_CURRENT", Parameter, Battery, "Current", "A", Field<&TState::MainBatteryCurrent>, TShow::Number, nullptr, -50000, 50000, 2, TReceivedBy(CurrentReceived)},
    {"PAR_BATTERY_AMP_HOURS", Parameter, Battery, "Amp-hours", "Ah", Field<&TState::MainBatteryAmpHours>, TShow::Number, nullptr, -100000, 100000, 1, TReceivedBy(AmpHoursReceived)},
    {"PAR_BATTERY_STATE_OF_CHARGE", Parameter, Battery, "SOC", "%", Field<&TState::MainBatteryStateOfCharge>, TShow::Number, nullptr, 0, 1000, 1, TReceivedBy(StateOfChargeReceived)},
    {"PAR_BATTERY_TIME_REMAINING", Parameter, Battery, "Time Remaining", "minutes", Field<&TState::MainBatteryTimeRemaining>, TShow::Number, nullptr, 0, 14400, 0, TReceivedBy(TimeRemainingReceived)},
    {"PAR_BATTERY_TEMPERATURE", Parameter, Battery, "Temperature", "°C", Field<&TState::MainBatteryTemperature>, TShow::Number, nullptr, 0, 500, 1, TReceivedBy(TemperatureReceived)},

    {"STAT_CHARGE_EFFICIENCY_FACTOR", Status, "", "Charge Efficiency", "%", Field<&TState::ChargeEfficiency>, TShow::Number, nullptr, 0, 1000, 1, TReceivedBy(HistoryReceived)},
    StatusRow<1>("STAT_MONITOR_OUT_OF_SYNC", "Monitor Out-Of-Sync", TShow::YesNo),
    StatusRow<2>("STAT_CHARGE_BATTERY", "Charge Battery", TShow::YesNo),
    StatusRow<3>("STAT_BATTERY_FULL", "Battery Full", TShow::YesNo),
    StatusRow<5>("STAT_LOW_BATTERY_ALARM", "Low Battery Alarm", TShow::OnOff),
    StatusRow<6>("STAT_LOW_VOLTAGE_ALARM", "Low Voltage Alarm", TShow::OnOff),
    StatusRow<7>("STAT_HIGH_VOLTAGE_ALARM", "High Voltage Alarm", TShow::OnOff),
    StatusRow<11>("STAT_NO_TEMPERATURE_SENSOR", "No Temperature Sensor", TShow::YesNo),
    {"STAT_TEMPERATURE_SENSOR_ENABLED", Status, "", "Temperature Sensor Enabled", "", TemperatureSensorEnabled, TShow::YesNo, nullptr, 0, 1, 0, TReceivedBy(FunctionsReceived)},
    StatusRow<InstallerLockBit>("STAT_INSTALLER_LOCK", "Installer Lock", TShow::OnOff),
    {"STAT_INSTALLER_LOCK_PASSWORD", Status, "", "Installer Lock Password", "", Field<&TState::InstallerLockPassword>, TShow::Number, nullptr, 0, 65535, 0, TReceivedBy(PasswordReceived)},

    DischargeRow<AverageDischargeAh>("HIST_AVERAGE_DISCHARGE_AH", "Average Discharge (Ah)", "Ah", -20000),
    DischargeRow<DeepestDischargeAh>("HIST_DEEPEST_DISCHARGE_AH", "Deepest Discharge (Ah)", "Ah", -20000),
    DischargeRow<AverageDischargeSoc>("HIST_AVERAGE_DISCHARGE_SOC", "Average Discharge (%)", "%", -1000, DischargeSocVersion),
    DischargeRow<DeepestDischargeSoc>("HIST_DEEPEST_DISCHARGE_SOC", "Deepest Discharge (%)", "%", -1000, DischargeSocVersion),
    CounterRow<NumberOfCycles>("HIST_NUMBER_OF_CYCLES", "Number Of Cycles"),
    CounterRow<NumberOfSynchronizations>("HIST_NUMBER_OF_SYNCHRONIZATIONS", "Number Of Synchronizations"),
    CounterRow<NumberOfFullDischarges>("HIST_NUMBER_OF_FULL_DISCHARGES", "Number Of Full Discharges"),
    CounterRow<NumberOfLowVoltageAlarms>("HIST_NUMBER_OF_LOW_VOLTAGE_ALARMS", "Number Of Low Voltage Alarms"),
    CounterRow<NumberOfHighVoltageAlarms>("HIST_NUMBER_OF_HIGH_VOLTAGE_ALARMS", "Number Of High Voltage Alarms"),

    // The shown maximum is not always the largest code SetParameter takes:
    // the display parameter shows the 7 bits that travel, and the alarm-off
    // level shows up to 101 although its largest code is 100. Both are
    // displayed ranges only; SetParameter keeps to the setting table.
    SettingRow<0>("Battery Capacity", "Ah", FixedFormat<0, 20>, 1980),
    SettingRow<1>("Auto-Sync Voltage", "V", VoltageText, 250),
    SettingRow<2>("Auto-Sync Current", "%/cap", AutoSyncCurrentText, 19),
    SettingRow<3>("Auto-Sync Time", "m", FixedFormat<0, 1>, 3),
    SettingRow<4>("Low Battery Alarm On", "%", FixedFormat<0>, 99),
    SettingRow<5>("Low Battery Alarm Off", "%", AlarmOffText, 101),
    SettingRow<6>("Low Voltage Alarm On", "V", LowVoltageAlarmText, 251),
    SettingRow<7>("High Voltage Alarm On", "V", HighVoltageAlarmText, 251),
    SettingRow<8>("Charge Efficiency Factor", "%", EfficiencyText, 51),
    SettingRow<9>("Peukert Exponent", "", FixedFormat<2, 100>, 50),
    SettingRow<10>("Battery Temperature", "°C", BatteryTemperatureText, 51),
    SettingRow<11>("Temperature Coefficient", "%/°C", CoefficientText, 19),
    SettingRow<12>("Time Remaining Average", "m", TimeRemainingAverageText, 4),
    SettingRow<13>("Current Threshold", "A", FixedFormat<1>, 20),
    SettingRow<14>("Temperature Units", "", TemperatureUnitsText, 1, TemperatureUnitsVersion),
    SettingRow<15>("Voltage Prescaler", "", PrescalerText, 2),
    SettingRow<16>("Backlight Mode", "", BacklightText, 8),
    SettingRow<17>("Alarm Contact Polarity", "", PolarityText, 1, AlarmPolarityVersion),
    SettingRow<18>("Display Parameter", "", DisplayFlagsText, 127),
    SettingRow<19>("Setup Lock", "", OnOffCodeFormat, 1),
};

} // namespace

// ------------------------------------------------------------------ state --

bool TState::StatusBit(int Bit) const
{
    for (size_t i = 0; i < StatusBits.size(); ++i)
        if (StatusWordBits[i] == Bit)
            return StatusBits[i];
    return false;
}

TKalvexVeskInterface::TKalvexVeskInterface() : TFamilyBase(S, S.Id, MonitorTables) {}

// ------------------------------------------------------------- operations --

std::string TKalvexVeskInterface::DefaultName(int32_t) const { return ModelName; }
std::string TKalvexVeskInterface::GetDescription() { return "Battery Monitor"; }

int64_t TKalvexVeskInterface::CommandData(const TFamilyCommand&) { return S.InstallerLockPassword; }

// -------------------------------------------------------------- reception --

void TKalvexVeskInterface::Decode(const TZelLinkMessage& Msg)
{
    if (Msg.Code == Reply::FunctionDump) {
        DecodeFunctionDump(Msg);
        return;
    }
    if (Msg.Code == Reply::HistoryDump) {
        DecodeHistory(Msg);
        return;
    }
    if (const TValueReply* format = FindCode(ValueReplies, Msg.Code))
        DecodeValue(Msg, *format);
    // Other codes are accepted and carry nothing for us.
}

void TKalvexVeskInterface::DecodeValue(const TZelLinkMessage& Msg, const TValueReply& Format)
{
    const int32_t value = UnpackValue(Msg.Data, Msg.DataLength, Format.DataLength, SignBitFor(Format, S.Id.Version));
    if (Msg.Code == Reply::Identification)
        TakeVersion(value);
    else if (const TValueStore<TState>* handler = FindCode(ValueHandlers, Msg.Code))
        handler->Store(S, value, Msg);
    Flags.SetData(Msg.Code);
}

// Replies that came before the version was known were read by the rules of
// another firmware: until the device is complete, they are awaited again
// where the new version reads them otherwise.
void TKalvexVeskInterface::TakeVersion(int32_t Version)
{
    const int32_t before = S.Id.Version;
    S.Id.Version = Version;
    if (S.Complete)
        return;
    if ((before == HoursMinutesVersion) != (Version == HoursMinutesVersion))
        Flags.Data.reset(TimeRemainingReceived);
    if ((before >= DischargeSocVersion) != (Version >= DischargeSocVersion))
        Flags.Data.reset(HistoryReceived);
}

// The dumps are read from fixed positions. A dump shorter than its layout is
// refused: the bytes past its end were never sent, and taking them would put
// stale data into the settings or counters.
void TKalvexVeskInterface::DecodeFunctionDump(const TZelLinkMessage& Msg)
{
    if (Msg.DataLength < FunctionDumpLength)
        throw EGeneralCommError(ReceptionErrorText);
    S.Functions = ReadFunctionDump(Msg.Data);
    Flags.SetData(FunctionsReceived);
}

void TKalvexVeskInterface::DecodeHistory(const TZelLinkMessage& Msg)
{
    const int32_t version = S.Id.Version;
    if (Msg.DataLength < HistoryDumpLength(version))
        throw EGeneralCommError(ReceptionErrorText);
    using namespace ChargeEfficiencyCoding;
    const double efficiency = ReadGroups(Msg.Data, FirstByte, Bytes);
    S.ChargeEfficiency = static_cast<int32_t>(RoundHalfAway(efficiency / One * 1000));
    for (const THistorySlot& slot : HistoryLayout)
        S.History[slot.Field] =
            HistorySlotSent(slot, version) ? static_cast<int32_t>(ReadGroups(Msg.Data, slot.FirstByte, slot.Bytes)) : -1;
    Flags.SetData(HistoryReceived);
    RequestAnswered(Command::GetHistoryDump);
}

// Each dump leads to the next one still missing, so that a monitor that
// has just been identified is soon complete. Sent once the reply is fully
// taken in, so that a link that fails to write loses none of it.
void TKalvexVeskInterface::Accepted(const TZelLinkMessage& Msg)
{
    if (Msg.Code == Reply::Identification && !Received(FunctionsReceived))
        Transmit(Request(Command::GetFunctionDump), 0);
    else if (Msg.Code == Reply::FunctionDump && !Received(HistoryReceived))
        Transmit(Request(Command::GetHistoryDump), 0);
}

// --------------------------------------------------------------- settings --

bool TKalvexVeskInterface::BeginSettings()
{
    S.ProgramFunctions = S.Functions;
    return true;
}

bool TKalvexVeskInterface::SetParameter(const std::string& Name, int32_t Value)
{
    if (const TSetting* setting = FindName(Settings, Name)) {
        S.ProgramFunctions[setting->Index] = static_cast<int32_t>(Clamp(0, setting->Largest, Value));
        return true;
    }
    return SetInstallerLockPassword(Name, Value, S.InstallerLockPassword);
}

// One message carries every setting and the monitor does not acknowledge
// it: once it is handed over, the monitor is taken to hold what was sent.
bool TKalvexVeskInterface::ProgramSettings()
{
    const TSettingCodes sent = S.ProgramFunctions;
    TZelLinkMessage msg = Request(Command::FunctionDump);
    msg.DataLength = WriteFunctionDump(sent, msg.Data);
    // One group, which nothing acknowledges: only the port can fail it.
    Exchange = {TExchangeFailure::None, 1, 1, 0, 0};
    try {
        if (!Transmit(msg, 0))
            throw EGeneralCommError("Error programming settings!");
    } catch (const EGeneralCommError&) {
        Exchange.Failure = TExchangeFailure::NoDevice;
        return false;
    } catch (const EWriteCommError&) {
        Exchange.Failure = TExchangeFailure::PortGone;
        throw;
    }
    Exchange.Group = 0;
    S.Functions = sent;
    return true;
}

// -------------------------------------------------------------- catalogue --

bool TKalvexVeskInterface::GetParameter(const std::string& Name, TDeviceParameter& Parameter)
{
    return LookUpCatalogue(Rows(Catalogue), Name, TContext{S, S.Id.Version}, Parameter);
}

std::vector<TNamedValue> TKalvexVeskInterface::ListValues()
{
    std::vector<TNamedValue> values;
    ListCatalogue(Rows(Catalogue), TContext{S, S.Id.Version}, [this](int Flag) { return Received(Flag); }, values);
    return values;
}
