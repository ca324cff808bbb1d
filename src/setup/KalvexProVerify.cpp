#include "setup/KalvexProVerify.h"

#include "devices/DeviceList.h"
#include "families/KalvexProInterface.h"
#include "setup/KalvexProSetupCodes.h"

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

// A side's text for the log: a code without a text (a list's code past its
// end) and two codes that show the same text (contact polarity 1 and 5 both
// "Normally closed") also give the code, so that the line never reads as two
// equal values.
std::string SideText(const std::string& Text, int64_t Code, bool SameText)
{
    const std::string code = "code " + std::to_string(Code);
    if (Text.empty())
        return code;
    return SameText ? Text + " (" + code + ")" : Text;
}

// The voltages of a record's own prescaler, as a preset text gives them: a
// connected monitor's extended input does not enter.
int RecordFactor(const TKalvexProSetupRecord& Record) { return VoltageFactor(false, Record.VoltagePrescaler); }

// The caption of Setting as the catalogue names it.
std::string SettingCaption(const TKalvexProSetting& Setting, const KalvexPro::TSettingCodes& Codes)
{
    TDeviceParameter parameter;
    TKalvexProInterface::SettingParameter(Setting.Name, Codes, parameter);
    return SettingLabel(parameter.Subgroup, parameter.Caption);
}

TSettingDifference Difference(const TKalvexProSetting& Setting, const TKalvexProSetupRecord& Preset,
    const TKalvexProSetupRecord& Device)
{
    const std::string preset = SettingText(Setting, Preset, RecordFactor(Preset));
    const std::string device = SettingText(Setting, Device, RecordFactor(Device));
    const bool sameText = preset == device;
    return {SettingCaption(Setting, CodesOf(Preset)), SideText(preset, Preset.*Setting.Field, sameText),
        SideText(device, Device.*Setting.Field, sameText)};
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
        const uint32_t code = Preset.*setting.Field;
        shown.push_back({setting.Name, SettingCaption(setting, codes),
            SideText(SettingText(setting, Preset, RecordFactor(Preset)), code, false), code});
    }
    return shown;
}

std::vector<std::string> CatalogueSettingValues(const TKalvexProSetupRecord& Preset)
{
    const KalvexPro::TSettingCodes codes = CodesOf(Preset);
    std::vector<std::string> values;
    for (const TKalvexProSetting& setting : KalvexProSettings) {
        TDeviceParameter parameter;
        TKalvexProInterface::SettingParameter(setting.Name, codes, parameter);
        const std::string& text = parameter.ValueText;
        const bool number = !text.empty() && std::isdigit(static_cast<unsigned char>(text.back()));
        values.push_back(text.empty() ? "code " + std::to_string(Preset.*setting.Field)
                : number && !parameter.Units.empty() ? text + " " + parameter.Units
                                                     : text);
    }
    return values;
}

bool CodeMatches(const TKalvexProSetupRecord& Preset, const TKalvexProSetting& Setting, const TParameter& Read)
{
    return static_cast<uint32_t>(Read.Value) == Preset.*Setting.Field;
}

TVerifyReport CompareSettings(const TKalvexProSetupRecord& Preset, const TSettingReader& Read)
{
    // Every code first: the device's voltages are shown through its own prescaler.
    TKalvexProSetupRecord device = Preset;
    std::vector<const TKalvexProSetting*> differing;
    for (const TKalvexProSetting& setting : KalvexProSettings) {
        TParameter parameter;
        if (!Read(setting.Name, parameter))
            return {};
        device.*setting.Field = static_cast<uint32_t>(parameter.Value);
        if (!CodeMatches(Preset, setting, parameter))
            differing.push_back(&setting);
    }
    TVerifyReport report;
    for (const TKalvexProSetting* setting : differing)
        report.Differences.push_back(Difference(*setting, Preset, device));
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
