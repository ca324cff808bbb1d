// The lines that Verify adds to the log, from a monitor interface that has
// received a function dump, read through its real catalogue.

#include "setup/KalvexProVerify.h"

#include "devices/DeviceList.h"
#include "families/KalvexProFixture.h"

#include <set>
#include <string>
#include <vector>

using namespace KalvexPro;

namespace {

// One setting of a case: the preset's code and the monitor's.
struct TChange {
    size_t Slot;
    uint32_t Preset;
    int32_t Device;
};

struct TCase {
    const char* Name;
    int32_t Version;
    std::vector<TChange> Changes; // on top of the defaults, which both hold
    std::vector<std::string> Lines;
    int RefuseReadsFrom = -1; // this read (from 0) on fails; -1: none does
};

class KalvexProVerify : public KalvexProTest {
protected:
    // The monitor has sent Codes in a function dump, as a monitor of Version.
    void DeviceHolds(int32_t Version, const TSettingCodes& Codes)
    {
        Monitor = std::make_unique<TKalvexProInterface>();
        Identify(Version);
        LoadFunctions(Codes);
    }

    // The monitor's settings as the device list hands them out.
    TSettingReader Reader(int RefuseFrom)
    {
        Reads = 0;
        return [this, RefuseFrom](const std::string& Name, TParameter& Parameter) {
            if (RefuseFrom >= 0 && Reads++ >= RefuseFrom)
                return false;
            TDeviceParameter p;
            if (!Monitor->GetParameter(Name, p))
                return false;
            Parameter = {p.Group, p.Subgroup, p.Caption, p.ValueText, p.Units, p.Value, p.Minimum, p.Maximum,
                p.Decimals, p.MinimumText, p.MaximumText};
            return true;
        };
    }

    static TKalvexProSetupRecord Defaults()
    {
        TKalvexProSetupRecord record;
        record.LoadDefaults();
        return record;
    }
    static TSettingCodes CodesOf(const TKalvexProSetupRecord& Record)
    {
        TSettingCodes codes{};
        for (const TKalvexProSetting& s : KalvexProSettings)
            codes[s.Slot] = static_cast<int32_t>(Record.*s.Field);
        return codes;
    }

    int Reads = 0;
};

} // namespace

TEST_F(KalvexProVerify, EachDifferingSettingGetsALineWithBothValues)
{
    const TCase cases[] = {
        {"one setting", NewerVersion, {{20, 2, 4}}, {"Main Battery: High Voltage Alarm On Delay: preset 10 sec., device 30 sec."}},
        {"several settings, in slot order", NewerVersion, {{42, 0, 1}, {17, 2, 12}, {8, 79, 100}, {4, 71, 40}},
            {"Battery Temperature: preset Measure temperature (optional sensor needed), device 20 °C",
                "Low Battery Alarm Off (SOC): preset 80 %, device FULL",
                "Aux. Battery: Low Voltage Alarm On Delay: preset 10 sec., device 300 sec.", "Setup Lock: preset Off, device On"}},
        {"two-byte settings", NewerVersion, {{0, 52, 200}, {19, 60, 250}, {26, 1780, 2279}, {31, 200, 250}},
            {"Auto-Sync Voltage: preset 13.2 V, device 28.0 V", "Main Battery: High Voltage Alarm On: preset 16.0 V, device 35.0 V",
                "Battery Capacity: preset 5000 Ah, device 9990 Ah", "Self Discharge Rate: preset 20.0 %/m, device 25.0 %/m"}},
        // What a monitor of version 102 holds after a preset with newer
        // codes was written: the rate cut to one byte, the delay to 11. The
        // setting after the rate is where version 102 puts it, and equal.
        {"version 102", 102, {{9, 12, 11}, {31, 200, 125}, {32, 40, 40}},
            {"Low Battery Alarm On Delay: preset 300 sec., device 240 sec.", "Self Discharge Rate: preset 20.0 %/m, device 12.5 %/m"}},
        // Each side's voltages through its own prescaler.
        {"prescaler", NewerVersion, {{0, 60, 52}, {38, 2, 0}},
            {"Auto-Sync Voltage: preset 140.0 V, device 13.2 V", "Voltage Prescaler: preset 1:10, device 1:1"}},
        {"codes that show alike or not at all", NewerVersion, {{38, 3, 0}, {42, 1, 2}},
            {"Voltage Prescaler: preset code 3, device 1:1", "Setup Lock: preset On (code 1), device On (code 2)"}},
        {"nothing differs", 102, {{31, 125, 125}}, {}},
        {"the setting unread", NewerVersion, {{20, 2, 4}}, {"Device did not answer the settings request."}, 10},
        {"the first setting unread", NewerVersion, {}, {"Device did not answer the settings request."}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKalvexProSetupRecord preset = Defaults();
        TSettingCodes device = CodesOf(preset);
        for (const TChange& change : c.Changes) {
            preset.SetSlot(change.Slot, change.Preset);
            device[change.Slot] = change.Device;
        }
        // The reserved slot is never compared.
        preset.Reserved1 = 99;
        DeviceHolds(c.Version, device);

        const TVerifyReport report = CompareSettings(preset, Reader(c.RefuseReadsFrom));
        EXPECT_EQ(VerifyReportLines(report), c.Lines);
        const auto outcome = c.RefuseReadsFrom >= 0 ? TVerifyReport::TOutcome::NoAnswer
            : c.Lines.empty()                       ? TVerifyReport::TOutcome::Matches
                                                    : TVerifyReport::TOutcome::Differs;
        EXPECT_EQ(report.Outcome, outcome);
        EXPECT_EQ(report.Differences.size(), outcome == TVerifyReport::TOutcome::Differs ? c.Lines.size() : 0u);
        // Every setting is read once, up to one that fails.
        EXPECT_EQ(Reads, c.RefuseReadsFrom >= 0 ? c.RefuseReadsFrom + 1 : 0);
    }
}

TEST_F(KalvexProVerify, EverySettingIsNamedApartFromTheOthers)
{
    const TKalvexProSetupRecord preset = Defaults();
    TSettingCodes device = CodesOf(preset);
    for (const TKalvexProSetting& s : KalvexProSettings)
        device[s.Slot] = device[s.Slot] == 1 ? 0 : 1;
    DeviceHolds(NewerVersion, device);

    const TVerifyReport report = CompareSettings(preset, Reader(-1));
    ASSERT_EQ(report.Differences.size(), KalvexProSettingCount);
    std::set<std::string> names;
    int grouped = 0;
    for (const TSettingDifference& d : report.Differences) {
        names.insert(d.Setting);
        grouped += d.Setting.rfind("Main Battery: ", 0) == 0 || d.Setting.rfind("Aux. Battery: ", 0) == 0;
    }
    EXPECT_EQ(names.size(), KalvexProSettingCount);
    EXPECT_EQ(grouped, 12) << "the voltage alarms, whose captions repeat";
}

TEST_F(KalvexProVerify, ABusyVerifySaysSo)
{
    TVerifyReport report;
    report.Outcome = TVerifyReport::TOutcome::Busy;
    EXPECT_EQ(VerifyReportLines(report),
        (std::vector<std::string>{"Verify is already running; its result follows when it ends."}));
}
