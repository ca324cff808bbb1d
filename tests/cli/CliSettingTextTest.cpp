// quarnel-cli shows a monitor's settings as the setup editor shows them: in
// read (text, JSON and preset text) and in verify's differences.

#include "cli/CliFixture.h"

#include "support/MonitorRecords.h"

namespace {

using namespace zelsim;

// Checks that three settings of a simulated monitor are worded as in the setup editor by each form
// of read and by verify. The constructor stores the preset "Line" and SetUp gives the monitor the
// same settings but for those three; both run before each test, which then calls StartAll and the
// program. Held says how the three must look, so its codes have to agree with those written in
// SetUp.
class CliSettingText : public CliTest {
protected:
    CliSettingText()
    {
        TPresetStore store(PathOf("Presets.qr"));
        store.Save("Line", 34, Preset().ToBytes());
    }

    // The monitor holds the preset "Line" (self discharge 25.0 %/m, the
    // backlight always on, the auxiliary input switching the backlight) but
    // for those three: off, a time-out of 30 seconds, a voltage input.
    void SetUp() override
    {
        Monitor = &BusOn(1).AddMonitor(1, 34, 103);
        Monitor->Update([](TMonitorState& S) {
            const TKalvexProSetupRecord preset = Preset();
            for (const TKalvexProSetting& setting : KalvexProSettings)
                S.Functions[setting.Slot] = static_cast<int32_t>(preset.*setting.Field);
            // These three must come after the loop, which writes the slots of all settings in the
            // table and would overwrite them.
            S.Functions[SelfDischarge] = 0;
            S.Functions[Backlight] = 4;
            S.Functions[AuxMode] = 0;
        });
    }

    // Indexes into the monitor's Functions. With SetUp they lead to the rows of Held: slot 36 gets
    // code 4, which must be shown as "30 sec.".
    static constexpr size_t SelfDischarge = 31;
    static constexpr size_t Backlight = 36;
    static constexpr size_t AuxMode = 40;
    TSimMonitor* Monitor = nullptr;
};

// Name identifies a setting in JSON and preset text, Caption in plain text.
struct TShownSetting {
    const char* Name;
    const char* Caption;
    int Code;
    const char* Text;
};

const TShownSetting Held[] = {
    {"FUNC_SELF_DISCHARGE_RATE", "Self Discharge Rate", 0, "OFF"},
    {"FUNC_BACKLIGHT_MODE", "Backlight Mode", 4, "30 sec."},
    {"FUNC_AUX_MODE", "Aux. Input Mode", 0, "Voltage input (for auxiliary battery)"},
};

} // namespace

TEST_F(CliSettingText, ReadShowsTheSettingsAsTheEditorDoes)
{
    StartAll();
    const TCliRun text = Run({"read", "--wait", "60"});
    ASSERT_EQ(text.Exit, 0) << text.Err.toStdString();
    const QStringList lines = text.Out.split('\n', Qt::SkipEmptyParts);
    for (const TShownSetting& s : Held) {
        const QString line = QString::fromUtf8(s.Caption) + ": " + QString::fromUtf8(s.Text);
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << text.Out.toStdString();
    }

    const TCliRun json = Run({"read", "--json", "--wait", "60"});
    ASSERT_EQ(json.Exit, 0) << json.Err.toStdString();
    std::map<std::string, QJsonObject> byName;
    // Objects without a name, such as log lines, are no settings and are passed over.
    for (const QJsonObject& o : json.JsonLines())
        if (o.contains("name"))
            byName[o["name"].toString().toStdString()] = o;
    for (const TShownSetting& s : Held) {
        const QJsonObject& o = byName[s.Name];
        EXPECT_EQ(o["value"].toString(), QString::fromUtf8(s.Text)) << s.Name;
        // The code stays a number.
        EXPECT_TRUE(o["code"].isDouble()) << s.Name;
        // On its own this proves little for the codes that are 0, as toInt gives 0 for a missing
        // value too; the check for a number closes that gap.
        EXPECT_EQ(o["code"].toInt(), s.Code) << s.Name;
    }

    const TCliRun preset = Run({"read", "--format", "preset", "--wait", "60"});
    ASSERT_EQ(preset.Exit, 0) << preset.Err.toStdString();
    for (const TShownSetting& s : Held) {
        const QString line = QString::fromUtf8(s.Name) + " = " + QString::fromUtf8(s.Text) + " ; code " +
            QString::number(s.Code);
        EXPECT_TRUE(preset.Out.split('\n').contains(line)) << line.toStdString() << "\n" << preset.Out.toStdString();
    }
}

TEST_F(CliSettingText, VerifyShowsBothSidesAsTheEditorDoes)
{
    StartAll();
    const TCliRun verify = Run({"verify", "--preset", "Line", "--wait", "60"});
    EXPECT_EQ(verify.Exit, 1) << verify.Err.toStdString();
    const QStringList lines = verify.Out.split('\n', Qt::SkipEmptyParts);
    const QStringList expected = {
        "Self Discharge Rate: preset 25.0 %/m, device OFF",
        "Backlight Mode: preset Always on, device 30 sec.",
        "Aux. Input Mode: preset Backlight on/off, device Voltage input (for auxiliary battery)",
    };
    // Together with the count below, this asks for exactly these three lines in this order.
    EXPECT_EQ(lines.mid(lines.size() - 3), expected) << verify.Out.toStdString();
    EXPECT_EQ(lines.size(), 3) << verify.Out.toStdString();
}
