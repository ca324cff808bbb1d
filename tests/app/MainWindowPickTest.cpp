// The operator's picks in the two selectors, made as an operator makes them:
// a click on the box opens its list, and a click or keys in the list pick;
// keys and the wheel work on the closed box too. What the window then does
// with the pick (New..., Edit..., Verify, the settings file) must be the
// item the box shows.
#include "MainWindowFixture.h"

#include <QGroupBox>
#include <QTest>
#include <QWheelEvent>

namespace {

// Supported types, nothing remembered.
const char* const FreshSettings = "[Application]\r\nStartup count=1\r\n\r\n"
                                  "[Supported Devices]\r\nDevice ID 33=Kalvex Lite\r\nDevice ID 34=Kalvex Pro\r\n";

void Wheel(QComboBox& Box, int Steps)
{
    const QPointF at(Box.width() / 2.0, Box.height() / 2.0);
    // A positive delta moves up the list.
    QWheelEvent wheel(at, Box.mapToGlobal(at), QPoint(), QPoint(0, -120 * Steps), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(&Box, &wheel);
}

// One way of picking Text from a selector.
struct TWay {
    const char* Name;
    std::function<void(TDropDownList& Box, const QString& Text)> Pick;
};

int Distance(TDropDownList& Box, const QString& Text) { return Box.findText(Text) - Box.currentIndex(); }

const TWay Ways[] = {
    {"click in the open list",
     [](TDropDownList& Box, const QString& Text) {
         ASSERT_TRUE(OpenList(&Box));
         ClickInList(&Box, Text);
     }},
    {"keys in the open list",
     [](TDropDownList& Box, const QString& Text) {
         ASSERT_TRUE(OpenList(&Box));
         KeysInList(&Box, Text);
     }},
    {"list opened with Alt+Down, keys in it",
     [](TDropDownList& Box, const QString& Text) {
         Box.setFocus();
         QTest::keyClick(&Box, Qt::Key_Down, Qt::AltModifier);
         ASSERT_TRUE(WaitUntil([&] { return Box.view()->isVisible(); }));
         KeysInList(&Box, Text);
     }},
    {"keys on the closed box",
     [](TDropDownList& Box, const QString& Text) {
         Box.setFocus();
         for (int d = Distance(Box, Text); d != 0; d += d > 0 ? -1 : 1)
             QTest::keyClick(&Box, d > 0 ? Qt::Key_Down : Qt::Key_Up);
     }},
    {"wheel on the closed box",
     [](TDropDownList& Box, const QString& Text) {
         for (int d = Distance(Box, Text); d != 0; d += d > 0 ? -1 : 1)
             Wheel(Box, d > 0 ? 1 : -1);
     }},
};

class MainWindowPick : public MainWindowFixture {
protected:
    void PickBy(const TWay& Way, TDropDownList* Box, const QString& Text)
    {
        Way.Pick(*Box, Text);
        ASSERT_TRUE(ListClosed(Box));
        ASSERT_EQ(Box->currentText(), Text);
    }
    // The device type of every record of the preset file, by name.
    std::map<std::string, int32_t> StoredTypes()
    {
        std::map<std::string, int32_t> types;
        const QByteArray file = ReadFile("Presets.qr");
        for (qsizetype at = 0; at + 528 <= file.size(); at += 528) {
            const auto* r = reinterpret_cast<const uint8_t*>(file.constData() + at);
            types[std::string(reinterpret_cast<const char*>(r + 1), r[0])] =
                static_cast<int32_t>(r[324] | r[325] << 8 | r[326] << 16 | static_cast<uint32_t>(r[327]) << 24);
        }
        return types;
    }
    uint32_t StoredAutoSync(const char* Name)
    {
        std::array<uint8_t, TPresetRecord::SetupSize> bytes{};
        EXPECT_TRUE(TPresetStore(PathOf("Presets.qr").toStdString()).Load(34, Name, bytes)) << Name;
        return TKalvexProSetupRecord::FromBytes(bytes).AutoSyncVoltage;
    }
    QString IniAfterClose()
    {
        Main->close();
        return QString::fromLatin1(ReadFile("Quarnel.ini"));
    }
};

} // namespace

// With nothing remembered, the operator picks one type and then another and
// creates a preset: it is stored under the type the box shows, and that type
// is remembered.
TEST_F(MainWindowPick, NewStoresThePresetUnderTheDeviceTypePicked)
{
    for (const TWay& way : Ways) {
        SCOPED_TRACE(way.Name);
        StartOver();
        WriteFile("Quarnel.ini", FreshSettings);
        WriteFile("Presets.qr", {});
        Start();
        ASSERT_EQ(Main->ComboBox1->currentIndex(), -1);
        if (std::string(way.Name).find("closed box") != std::string::npos)
            ChooseDevice("Kalvex Pro"); // a closed box with no item has nowhere to move from

        PickBy(way, Main->ComboBox1, "Kalvex Lite");
        EXPECT_EQ(Main->SelectedDeviceType, 33);
        PickBy(way, Main->ComboBox1, "Kalvex Pro");
        EXPECT_EQ(Main->SelectedDeviceType, 34);
        ASSERT_TRUE(Main->Button1->isEnabled());

        Answers.Then("Mine", true);
        Answers.ThenButton(true); // Ok in the setup dialog
        QTest::mouseClick(Main->Button1, Qt::LeftButton);
        ASSERT_TRUE(Answers.Done());
        EXPECT_EQ(StoredTypes(), (std::map<std::string, int32_t>{{"Mine", 34}}));
        EXPECT_EQ(Main->ComboBox2->currentText(), "Mine");

        const QString ini = IniAfterClose();
        EXPECT_TRUE(ini.contains("\r\nSelected device=Kalvex Pro\r\n")) << ini.toStdString();
        EXPECT_TRUE(ini.contains("\r\nSelected preset=Mine\r\n")) << ini.toStdString();
    }
}

// A preset picked in any way is the one loaded: Edit... then Ok stores the
// picked preset's settings under its own name and leaves the others alone.
TEST_F(MainWindowPick, EditStoresThePickedPresetUnderItsOwnName)
{
    for (const TWay& way : Ways) {
        SCOPED_TRACE(way.Name);
        StartOver();
        WriteFile("Quarnel.ini", RememberingSettings);
        QFile::remove(PathOf("Presets.qr"));
        AddPresets({"Boat"}); // the defaults: 52
        AddPresetWithAutoSync("Anchor", 3);
        AddPresetWithAutoSync("Cargo", 7);
        Start();
        ASSERT_EQ(Main->ComboBox2->currentText(), "Boat");

        PickBy(way, Main->ComboBox2, "Anchor");
        EXPECT_EQ(Setup->Setup.AutoSyncVoltage, 3u);
        PickBy(way, Main->ComboBox2, "Cargo");
        EXPECT_EQ(Setup->Setup.AutoSyncVoltage, 7u);
        EXPECT_EQ(SettingsValue(Main->ApplicationSettings, "Selected preset"), "Cargo");

        Answers.ThenButton(true);
        QTest::mouseClick(Main->Button2, Qt::LeftButton);
        ASSERT_TRUE(Answers.Done());
        EXPECT_EQ(StoredAutoSync("Anchor"), 3u);
        EXPECT_EQ(StoredAutoSync("Boat"), 52u);
        EXPECT_EQ(StoredAutoSync("Cargo"), 7u);
    }
}

// Clicking the item already chosen is a choice too: the device list's close
// runs as for any pick (the preset selection goes, the log stays).
TEST_F(MainWindowPick, ClickingTheChosenItemAgainRunsTheClose)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    Start();
    Main->AddToLog("kept", 0);
    ASSERT_EQ(Main->ComboBox2->currentText(), "Boat");

    ChooseDevice("Kalvex Pro");
    EXPECT_EQ(Main->SelectedDeviceType, 34);
    EXPECT_EQ(Main->ComboBox2->currentIndex(), -1);
    EXPECT_FALSE(Main->Button2->isEnabled());
    EXPECT_EQ(Log(), std::vector<QString>{"kept"});

    ChoosePreset("Boat");
    EXPECT_TRUE(Main->Button2->isEnabled());
}

// Escape closes a list without a choice: the item and what hangs on it stay.
TEST_F(MainWindowPick, EscapeLeavesTheChoiceAsItWas)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    QFile::remove(PathOf("Presets.qr"));
    AddPresets({"Boat"});
    AddPresetWithAutoSync("Cargo", 7);
    Start();
    ASSERT_EQ(Main->ComboBox2->currentText(), "Boat");

    ASSERT_TRUE(OpenList(Main->ComboBox2));
    QTest::keyClick(Main->ComboBox2->view(), Qt::Key_Down);
    QTest::keyClick(Main->ComboBox2->view(), Qt::Key_Escape);
    ASSERT_TRUE(ListClosed(Main->ComboBox2));
    EXPECT_EQ(Main->ComboBox2->currentText(), "Boat");
    EXPECT_EQ(Setup->Setup.AutoSyncVoltage, 52u);
    EXPECT_TRUE(Main->Button2->isEnabled());

    ASSERT_TRUE(OpenList(Main->ComboBox1));
    QTest::keyClick(Main->ComboBox1->view(), Qt::Key_Up);
    QTest::keyClick(Main->ComboBox1->view(), Qt::Key_Escape);
    ASSERT_TRUE(ListClosed(Main->ComboBox1));
    EXPECT_EQ(Main->ComboBox1->currentText(), "Kalvex Pro");
    EXPECT_EQ(Main->SelectedDeviceType, 34);
    EXPECT_EQ(SettingsValue(Main->ApplicationSettings, "Selected device"), "Kalvex Pro");
}

// An empty preset list opens nothing when clicked, so no list counts as open:
// a preset made afterwards has its commands at once.
TEST_F(MainWindowPick, AClickOnAnEmptyPresetListLeavesNoListOpen)
{
    WriteFile("Quarnel.ini", "[Application]\r\nRemember selected device=TRUE\r\nSelected device=Kalvex Lite\r\n\r\n"
                             "[Supported Devices]\r\nDevice ID 33=Kalvex Lite\r\nDevice ID 34=Kalvex Pro\r\n");
    WriteFile("Presets.qr", {});
    Start();
    ASSERT_EQ(Main->ComboBox2->count(), 0);
    QTest::mouseClick(Main->ComboBox2, Qt::LeftButton);
    EXPECT_FALSE(Main->ComboBox2->view()->isVisible());
    EXPECT_FALSE(Main->ComboBox2->DroppedDown());

    Answers.Then("Fresh", true);
    Answers.ThenButton(true);
    QTest::mouseClick(Main->Button1, Qt::LeftButton);
    ASSERT_TRUE(Answers.Done());
    EXPECT_EQ(Main->ComboBox2->currentText(), "Fresh");
    for (QPushButton* b : {Main->Button2, Main->Button3, Main->Button4})
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    EXPECT_TRUE(Main->GroupBox4->isEnabled());

    // Save As... makes the copy the chosen preset, remembered on close.
    Answers.Then("Copy", true);
    QTest::mouseClick(Main->Button3, Qt::LeftButton);
    ASSERT_TRUE(Answers.Done());
    EXPECT_EQ(Main->ComboBox2->currentText(), "Copy");
    const QString ini = IniAfterClose();
    EXPECT_TRUE(ini.contains("\r\nSelected preset=Copy\r\n")) << ini.toStdString();
}

// Edit... shows the preset being edited, whatever the device type, and is
// titled with that type: a Kalvex Lite preset loaded without changing the
// editor, and Ok then stored what the editor showed before (another
// preset's settings) under its name.
TEST_F(MainWindowPick, EditShowsAndKeepsThePresetOfAnyDeviceType)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    QFile::remove(PathOf("Presets.qr"));
    AddPresets({"Boat"}); // Kalvex Pro, the defaults: 52
    AddPresetWithAutoSync("Lite one", 3, 33);
    Start();
    ASSERT_EQ(Main->ComboBox2->currentText(), "Boat");

    ChooseDevice("Kalvex Lite");
    ChoosePreset("Lite one");
    uint32_t shown = 0;
    QString caption;
    Answers.Then([&](QWidget* Dialog) {
        shown = Setup->Frame()->WorkingSetup.AutoSyncVoltage;
        caption = Dialog->windowTitle();
        Dialog->findChild<QPushButton*>("Button1", Qt::FindDirectChildrenOnly)->click();
    });
    QTest::mouseClick(Main->Button2, Qt::LeftButton);
    ASSERT_TRUE(Answers.Done());
    EXPECT_EQ(shown, 3u);
    EXPECT_EQ(caption, "Kalvex Lite Setup - preset \"Lite one\"");
    std::array<uint8_t, TPresetRecord::SetupSize> bytes{};
    ASSERT_TRUE(TPresetStore(PathOf("Presets.qr").toStdString()).Load(33, "Lite one", bytes));
    EXPECT_EQ(TKalvexProSetupRecord::FromBytes(bytes).AutoSyncVoltage, 3u);
}

// A device type that is no monitor with a setup record takes no presets: the
// commands that would make one for it or write one into it stay off, and the
// log says why once per choice.
TEST_F(MainWindowPick, ADeviceTypeWithoutPresetsLeavesTheirCommandsOff)
{
    WriteFile("Quarnel.ini", "[Application]\r\n\r\n[Supported Devices]\r\nDevice ID 4=Tarvix 12/300\r\n"
                             "Device ID 32=Kalvex Vesk\r\nDevice ID 34=Kalvex Pro\r\n");
    QFile::remove(PathOf("Presets.qr"));
    AddPresets({"Old"}, 32); // stored by an earlier release
    Start();
    const QString why = "Kalvex Vesk takes no presets: presets are for type 33 and Kalvex Pro monitors. New..., "
                        "Edit..., Save As..., Program, Read and Verify stay off for it.";

    ChooseDevice("Kalvex Vesk");
    EXPECT_EQ(Log(), std::vector<QString>{why});
    EXPECT_FALSE(Main->Button1->isEnabled());
    ChoosePreset("Old");
    EXPECT_FALSE(Main->Button2->isEnabled());
    EXPECT_FALSE(Main->Button3->isEnabled());
    EXPECT_TRUE(Main->Button4->isEnabled()) << "a preset can still be removed";
    for (QPushButton* b : {Main->Button5, Main->Button6, Main->Button7})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    ChooseDevice("Kalvex Vesk");
    EXPECT_EQ(Log(), std::vector<QString>{why}) << "said once";

    ChooseDevice("Tarvix 12/300");
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_TRUE(Log()[0].startsWith("Tarvix 12/300 takes no presets")) << Log()[0].toStdString();

    ChooseDevice("Kalvex Pro");
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(Main->Button1->isEnabled());
}
