#include "setup/KalvexProVerify.h"

#include "devices/DeviceList.h"
#include "families/KalvexProInterface.h"

#include <cctype>

namespace {

const char* const NoAnswerLine = "Device did not answer the settings request.";
const char* const BusyLine = "Verify is already running; its result follows when it ends.";

// The preset as the codes of a monitor that holds it, so that the catalogue
// shows each of its settings as that monitor would (the voltages through the
// preset's own prescaler).
KalvexPro::TSettingCodes CodesOf(const TKalvexProSetupRecord& Preset)
{
    KalvexPro::TSettingCodes codes{};
    for (const TKalvexProSetting& setting : KalvexProSettings)
        codes[setting.Slot] = static_cast<int32_t>(Preset.*setting.Field);
    return codes;
}

// The caption, after its group where the same caption serves the main and
// the auxiliary battery: the catalogue names a group exactly there.
std::string SettingLabel(const std::string& Subgroup, const std::string& Caption)
{
    return Subgroup.empty() ? Caption : Subgroup + ": " + Caption;
}

// One side's value as the catalogue shows it, with the unit after a number
// ("10 s", "13.2 V"; but "Automatic", "--:--"). A code without a text (a
// capacity beyond the table) and two codes that show the same text (delay
// codes 11 and 12 both "300") also give the code, so that the line never
// reads as two equal values.
std::string SideText(const std::string& Text, const std::string& Units, int64_t Code, bool SameText)
{
    const std::string code = "code " + std::to_string(Code);
    if (Text.empty())
        return code;
    std::string shown = Text;
    if (!Units.empty() && std::isdigit(static_cast<unsigned char>(Text.back())))
        shown += " " + Units;
    return SameText ? shown + " (" + code + ")" : shown;
}

TSettingDifference Difference(const TKalvexProSetting& Setting, const TKalvexProSetupRecord& Preset,
    const KalvexPro::TSettingCodes& PresetCodes, const TParameter& Device)
{
    TDeviceParameter preset;
    TKalvexProInterface::SettingParameter(Setting.Name, PresetCodes, preset);
    const bool sameText = preset.ValueText == Device.ValueText;
    return {SettingLabel(preset.Subgroup, preset.Caption),
        SideText(preset.ValueText, preset.Units, Preset.*Setting.Field, sameText),
        SideText(Device.ValueText, Device.Units, Device.Value, sameText)};
}

} // namespace

TKalvexProSetupRecord ProgrammedSetup(const TKalvexProSetupRecord& Preset, int32_t Version)
{
    const KalvexPro::TSettingCodes held = TKalvexProInterface::ProgrammedCodes(CodesOf(Preset), Version);
    TKalvexProSetupRecord programmed = Preset;
    for (const TKalvexProSetting& setting : KalvexProSettings)
        programmed.*setting.Field = static_cast<uint32_t>(held[setting.Slot]);
    return programmed;
}

std::vector<TSettingShown> ShowSettings(const TKalvexProSetupRecord& Preset)
{
    const KalvexPro::TSettingCodes codes = CodesOf(Preset);
    std::vector<TSettingShown> shown;
    for (const TKalvexProSetting& setting : KalvexProSettings) {
        TDeviceParameter parameter;
        TKalvexProInterface::SettingParameter(setting.Name, codes, parameter);
        const uint32_t code = Preset.*setting.Field;
        shown.push_back({setting.Name, SettingLabel(parameter.Subgroup, parameter.Caption),
            SideText(parameter.ValueText, parameter.Units, code, false), code});
    }
    return shown;
}

bool CodeMatches(const TKalvexProSetupRecord& Preset, const TKalvexProSetting& Setting, const TParameter& Read)
{
    return static_cast<uint32_t>(Read.Value) == Preset.*Setting.Field;
}

TVerifyReport CompareSettings(const TKalvexProSetupRecord& Preset, const TSettingReader& Read)
{
    const KalvexPro::TSettingCodes presetCodes = CodesOf(Preset);
    TVerifyReport report;
    for (const TKalvexProSetting& setting : KalvexProSettings) {
        TParameter device;
        if (!Read(setting.Name, device))
            return {};
        if (!CodeMatches(Preset, setting, device))
            report.Differences.push_back(Difference(setting, Preset, presetCodes, device));
    }
    report.Outcome = report.Differences.empty() ? TVerifyReport::TOutcome::Matches : TVerifyReport::TOutcome::Differs;
    return report;
}

std::vector<std::string> VerifyReportLines(const TVerifyReport& Report)
{
    switch (Report.Outcome) {
    case TVerifyReport::TOutcome::NoAnswer:
        return {NoAnswerLine};
    case TVerifyReport::TOutcome::Busy:
        return {BusyLine};
    case TVerifyReport::TOutcome::Matches:
        return {};
    case TVerifyReport::TOutcome::Differs:
        break;
    }
    std::vector<std::string> lines;
    for (const TSettingDifference& d : Report.Differences)
        lines.push_back(d.Setting + ": preset " + d.Preset + ", device " + d.Device);
    return lines;
}
