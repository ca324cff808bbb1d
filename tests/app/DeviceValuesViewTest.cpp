// The device values window through its real widgets: opened from the main
// window, a device picked from the list, its values shown live as the
// simulated device sends them, filtered, copied and charted, and greyed when
// the device is no longer heard.
#include "MainWindowFixture.h"

#include "app/DeviceValuesView.h"

#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

namespace {

const QString MonitorText = "Kalvex Pro (COM1, address 1)";
const QString ChargerText = "Brannoc 12/25 (COM1, address 2)";

class DeviceValuesView : public MainWindowFixture {
protected:
    // A monitor at address 1 and a charger at address 2 on the bus; the
    // monitor's type and its preset remembered unless told otherwise.
    void StartBoth(bool RememberPreset = true)
    {
        QByteArray settings = QByteArray(RememberingSettings) + "Device ID 90=Brannoc 12/25\r\n";
        if (!RememberPreset)
            settings.replace("Remember selected preset=TRUE", "Remember selected preset=FALSE");
        WriteFile("Quarnel.ini", settings);
        AddPresets({"Boat"});
        Monitor = &AddMonitor(34, 1);
        Charger = &Bus->AddDevice(zelsim::EKind::Charger, 2, 90, 105).As<zelsim::TChargerState>();
        Start();
        ASSERT_TRUE(WaitUntil([&] { return ConnectedCount() == 2; }, 30000)) << "both devices heard";
    }
    int ConnectedCount()
    {
        int count = 0;
        for (int i = 0; i < Main->DeviceList().Count(); ++i)
            count += Main->DeviceList().Devices(i).Connected ? 1 : 0;
        return count;
    }

    // F9 on the main window, as the operator presses it.
    TDeviceValuesView* OpenWithKey()
    {
        Main->activateWindow();
        EXPECT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == Main.get(); }));
        QTest::keyClick(Main.get(), Qt::Key_F9);
        return Opened();
    }
    TDeviceValuesView* OpenWithButton()
    {
        QTest::mouseClick(Main->ValuesButton, Qt::LeftButton);
        return Opened();
    }
    TDeviceValuesView* Opened()
    {
        View = Main->DeviceValues();
        EXPECT_TRUE(View && WaitUntil([&] { return View->isVisible(); }));
        if (View) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(View, 10000));
        }
        return View;
    }

    void PickWithMouse(const QString& Text)
    {
        ASSERT_TRUE(Listed(Text)) << Text.toStdString();
        ASSERT_TRUE(OpenList(View->DevicePicker));
        ClickInList(View->DevicePicker, Text);
        ASSERT_TRUE(ListClosed(View->DevicePicker));
        ASSERT_EQ(View->DevicePicker->currentText(), Text);
    }
    void PickWithKeys(const QString& Text)
    {
        ASSERT_TRUE(Listed(Text)) << Text.toStdString();
        ASSERT_TRUE(OpenList(View->DevicePicker));
        KeysInList(View->DevicePicker, Text);
        ASSERT_TRUE(ListClosed(View->DevicePicker));
        ASSERT_EQ(View->DevicePicker->currentText(), Text);
    }
    // A device is listed in the picker as soon as it is heard, and named
    // once it has identified itself, which on a loaded machine can come a
    // while later: a pick waits for the name.
    bool Listed(const QString& Text)
    {
        return WaitUntil([&] { return View->DevicePicker->findText(Text) >= 0; }, 30000);
    }
    bool ListsBoth() { return Listed(MonitorText) && Listed(ChargerText) && View->DevicePicker->count() == 2; }
    bool Shows(const QString& DeviceText)
    {
        return WaitUntil([&] { return View->StateLabel->text() == DeviceText + ": connected"; }, 30000);
    }

    // The value column of a named value's row, once there is a row.
    QString Reading(const std::string& Name) const
    {
        QTreeWidgetItem* item = View->ItemOf(Name);
        return item ? item->text(1) : QString();
    }
    bool WaitForReading(const std::string& Name, const std::function<bool(const QString&)>& Good)
    {
        return WaitUntil([&] { return Good(Reading(Name)); }, 30000);
    }
    // The device the view shows, as the list holds it now.
    TDevice* Device(const QString& Text)
    {
        for (int i = 0; i < Main->DeviceList().Count(); ++i)
            if (QString::fromStdString(DevicePickerText(Main->DeviceList().Devices(i))) == Text)
                return &Main->DeviceList().Devices(i);
        return nullptr;
    }
    // Every row says what the device's listing says now: its text when
    // received, "not received" when not; false at the first row that differs.
    ::testing::AssertionResult RowsAgreeWith(TDevice& Device)
    {
        const std::vector<TValueRow> rows = Device.ListValues();
        if (rows.empty())
            return ::testing::AssertionFailure() << "the device lists no values";
        for (const TValueRow& row : rows) {
            const QString want =
                QString::fromStdString(row.Received ? row.Parameter.ValueText : TDeviceValues::NotReceivedText);
            if (Reading(row.Name) != want)
                return ::testing::AssertionFailure() << row.Name << " shows \"" << Reading(row.Name).toStdString()
                                                     << "\", not \"" << want.toStdString() << '"';
        }
        return ::testing::AssertionSuccess();
    }
    // The rows shown (not filtered out), by name.
    std::vector<std::string> ShownNames() const
    {
        std::vector<std::string> names;
        for (const TValueLine& line : View->Values().Lines())
            if (QTreeWidgetItem* item = View->ItemOf(line.Name); item && !item->isHidden())
                names.push_back(line.Name);
        return names;
    }
    void ClickRow(const std::string& Name, Qt::KeyboardModifiers Modifiers = {})
    {
        QTreeWidgetItem* item = View->ItemOf(Name);
        ASSERT_TRUE(item) << Name;
        View->Tree->scrollToItem(item);
        // On the caption, right of the check box.
        const QRect row = View->Tree->visualItemRect(item);
        const QHeaderView* header = View->Tree->header();
        const int x = header->sectionViewportPosition(0) + header->sectionSize(0) - 10;
        QTest::mouseClick(View->Tree->viewport(), Qt::LeftButton, Modifiers, QPoint(x, row.center().y()));
    }

    // The monitor's rows under Filter, its readings come and held still
    // while they are copied.
    void ShowMonitorHeldStill(const QString& Filter)
    {
        StartBoth();
        ASSERT_TRUE(OpenWithKey());
        PickWithMouse(MonitorText);
        ASSERT_TRUE(WaitForReading("PAR_MAIN_BATTERY_VOLTAGE", [](const QString& Text) { return Text == "12.87"; }));
        ASSERT_TRUE(WaitForReading("PAR_MAIN_BATTERY_CURRENT", [](const QString& Text) { return Text == "-5.23"; }));
        Monitor->SetSpontaneousPeriod(std::chrono::milliseconds(0));
        QTest::keyClicks(View->FilterEdit, Filter);
    }

    // Right-clicks the tree at At (on its viewport) through the window, as
    // the pointer does, and clicks Text in the menu that opens; false when
    // the menu did not open or the item was not there and enabled.
    bool PickFromContextMenu(const QPoint& At, const QString& Text)
    {
        bool picked = false;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            answer.stop();
            for (QAction* action : menu->actions())
                if (action->text() == Text && action->isEnabled()) {
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                    picked = true;
                    return;
                }
            menu->close();
        });
        answer.start(20);
        QWidget* viewport = View->Tree->viewport();
        QTest::mouseClick(View->windowHandle(), Qt::RightButton, {}, viewport->mapTo(View, At));
        WaitUntil([&] { return !answer.isActive() && !QApplication::activePopupWidget(); });
        answer.stop();
        return picked;
    }

    zelsim::TSimMonitor* Monitor = nullptr;
    zelsim::TSimCharger* Charger = nullptr;
    TDeviceValuesView* View = nullptr;
};

TEST_F(DeviceValuesView, OpensWithItsKeyAndWithItsButtonWithNoDeviceOrPreset)
{
    WriteFile("Quarnel.ini", "[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n");
    WriteFile("Presets.qr", {});
    Start();
    ASSERT_TRUE(OpenWithKey());
    EXPECT_EQ(View->StateLabel->text(), "No device in the list.");
    EXPECT_EQ(View->DevicePicker->count(), 0);
    View->close();
    ASSERT_TRUE(WaitUntil([&] { return !View->isVisible(); }));
    ASSERT_EQ(OpenWithButton(), View) << "the same window opens again";
    EXPECT_TRUE(Errors.empty()) << Errors.front().toStdString();
}

// On a screen smaller than the window's designed size it opens wholly on
// the screen, frame and all, and again when it opens a second time. The
// screen's size is the platform's, so a second run of this program has the
// small screen (the test below).
TEST_F(DeviceValuesView, OpensWhollyOnASmallScreen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile config(dir.filePath("screen.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"screens": [{"name": "Small", "x": 0, "y": 0, "width": 800, "height": 600,
        "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    config.close();
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName());
    env.insert("QUARNEL_TEST_SMALL_SCREEN", "1");
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(),
        {"--gtest_also_run_disabled_tests", "--gtest_filter=DeviceValuesView.DISABLED_OnASmallScreen"});
    ASSERT_TRUE(run.waitForStarted(30000));
    const bool ended = run.waitForFinished(120000);
    if (!ended) {
        run.kill();
        run.waitForFinished(30000);
    }
    const std::string output = run.readAll().toStdString();
    ASSERT_TRUE(ended) << output;
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(run.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// The second run of the test above, on its small screen.
TEST_F(DeviceValuesView, DISABLED_OnASmallScreen)
{
    if (!qEnvironmentVariableIsSet("QUARNEL_TEST_SMALL_SCREEN"))
        GTEST_SKIP() << "run by OpensWhollyOnASmallScreen";
    ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(800, 600));
    WriteFile("Quarnel.ini", "[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n");
    WriteFile("Presets.qr", {});
    Start();
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        ASSERT_TRUE(OpenWithKey());
        const QRect available = View->screen()->availableGeometry();
        const QRect frame = View->frameGeometry();
        EXPECT_TRUE(available.contains(frame)) << "frame at " << frame.x() << "," << frame.y() << ", "
                                               << frame.width() << " by " << frame.height();
        View->close();
        ASSERT_TRUE(WaitUntil([&] { return !View->isVisible(); }));
    }
}

// Where a window goes so that its frame is on the screen: as it is when it
// fits, moved back when it sticks out, made smaller when it is too large.
TEST(FitFrameOn, KeepsTheFrameOnTheAvailableArea)
{
    const QMargins frame(1, 20, 1, 1); // a title bar above
    const QRect screen(0, 0, 1280, 870);
    const QRect second(1280, 30, 1024, 738); // beside it, under a panel
    struct TCase {
        const char* What;
        QRect Window;
        QRect Available;
        QRect Placed;
    };
    const TCase cases[] = {
        {"fits", QRect(100, 100, 640, 720), screen, QRect(100, 100, 640, 720)},
        {"below the bottom", QRect(100, 160, 640, 720), screen, QRect(100, 149, 640, 720)},
        {"title bar above the top", QRect(100, 5, 640, 720), screen, QRect(100, 20, 640, 720)},
        {"off the right", QRect(900, 100, 640, 720), screen, QRect(639, 100, 640, 720)},
        {"off the left", QRect(-50, 100, 640, 720), screen, QRect(1, 100, 640, 720)},
        {"taller than the screen", QRect(100, 100, 640, 900), screen, QRect(100, 20, 640, 849)},
        {"on a second screen", QRect(1500, 40, 640, 720), second, QRect(1500, 50, 640, 717)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const QRect placed = FitFrameOn(c.Window, frame, c.Available);
        EXPECT_EQ(placed, c.Placed);
        EXPECT_TRUE(c.Available.contains(placed.marginsAdded(frame)));
    }
}

// The followed device is shown first when there is one; with no preset
// selected there is none, and the view shows a device of the list anyway.
TEST_F(DeviceValuesView, ShowsTheFollowedDeviceOrElseADeviceOfTheList)
{
    for (bool remember : {true, false}) {
        SCOPED_TRACE(remember ? "a preset selected" : "no preset");
        StartOver();
        StartBoth(remember);
        if (remember)
            ASSERT_TRUE(WaitUntil([&] { return Main->ConnectedDevice() != nullptr; }, 30000));
        else
            EXPECT_EQ(Main->ComboBox2->currentIndex(), -1);
        ASSERT_TRUE(OpenWithKey());
        ASSERT_TRUE(ListsBoth());
        std::vector<QString> listed;
        for (int i = 0; i < View->DevicePicker->count(); ++i)
            listed.push_back(View->DevicePicker->itemText(i));
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<QString>{ChargerText, MonitorText}));
        const QString expected = remember ? QString::fromStdString(DevicePickerText(*Main->ConnectedDevice()))
                                          : QString::fromStdString(DevicePickerText(Main->DeviceList().Devices(0)));
        EXPECT_EQ(View->DevicePicker->currentText(), expected);
        EXPECT_TRUE(Shows(expected));
    }
}

TEST_F(DeviceValuesView, PicksADeviceWithTheMouseAndWithKeys)
{
    StartBoth();
    ASSERT_TRUE(OpenWithButton());
    ASSERT_TRUE(ListsBoth());
    PickWithMouse(ChargerText);
    EXPECT_TRUE(Shows(ChargerText));
    PickWithKeys(MonitorText);
    EXPECT_TRUE(Shows(MonitorText));
    PickWithKeys(ChargerText);
    EXPECT_TRUE(Shows(ChargerText));
    // The operator's pick holds while the main window follows another device.
    ASSERT_TRUE(WaitForTicks(3));
    EXPECT_EQ(View->DevicePicker->currentText(), ChargerText);
}

// Rows of each device appear grouped as its catalogue groups them, follow
// the device's value as it changes, and a value whose reply never came is
// said to be not received rather than shown as a number.
TEST_F(DeviceValuesView, RowsAppearGroupedAndFollowTheDevice)
{
    struct TCase {
        QString Device;
        std::string Name;   // a measured value
        QString Group;      // its group and subgroup as the tree shows them
        QString Subgroup;
        std::function<void()> Change; // the simulated device's value moves
    };
    const TCase cases[] = {
        {MonitorText, "PAR_MAIN_BATTERY_VOLTAGE", "Parameter", "Main Battery",
            [this] { Monitor->Update([](zelsim::TMonitorState& s) { s.Measured.MainBatteryVoltage = 1312; }); }},
        {ChargerText, "PAR_DC_OUT_VOLTAGE", "Parameter", "DC Out",
            [this] {
                Charger->Update([](zelsim::TChargerState& s) { s.Readings[zelsim::ChargerDCOutVoltage] += 2000; });
            }},
    };
    StartBoth();
    ASSERT_TRUE(OpenWithKey());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Device.toStdString());
        ASSERT_TRUE(WaitUntil([&] { return View->DevicePicker->findText(c.Device) >= 0; }, 30000));
        PickWithMouse(c.Device);
        ASSERT_TRUE(Shows(c.Device));
        TDevice* device = Device(c.Device);
        ASSERT_TRUE(device);
        ASSERT_TRUE(WaitForReading(c.Name, [](const QString& Text) { return !Text.isEmpty() && Text != "not received"; }));
        QTreeWidgetItem* item = View->ItemOf(c.Name);
        ASSERT_TRUE(item->parent() && item->parent()->parent());
        EXPECT_EQ(item->parent()->text(0), c.Subgroup);
        EXPECT_EQ(item->parent()->parent()->text(0), c.Group);
        TParameter p;
        ASSERT_TRUE(device->GetParameter(c.Name, p));
        EXPECT_EQ(item->text(0).toStdString(), p.Caption);
        EXPECT_EQ(item->text(2).toStdString(), p.Units);
        EXPECT_EQ(item->text(3).toStdString(), TDeviceValues::RangeText(p));

        const QString before = Reading(c.Name);
        c.Change();
        ASSERT_TRUE(WaitForReading(c.Name, [&](const QString& Text) { return Text != before; })) << before.toStdString();
        ASSERT_TRUE(device->GetParameter(c.Name, p));
        EXPECT_EQ(Reading(c.Name).toStdString(), p.ValueText);
        // The whole tree agrees with the device, row by row, once the
        // values have settled (the device sends them in turns).
        EXPECT_TRUE(WaitUntil([&] { return bool(RowsAgreeWith(*device)); }, 30000)) << RowsAgreeWith(*device);
    }
    EXPECT_EQ(Reading("PAR_MAIN_BATTERY_VOLTAGE"), "") << "the charger's rows replaced the monitor's";
}

// The Range column reads in the value's units, as its reading does: a
// setting's range is shown from its codes' texts, not as the codes.
TEST_F(DeviceValuesView, TheRangeIsShownInTheValuesUnits)
{
    struct TCase {
        QString Device;
        std::string Name;
        QString Range;
    };
    const TCase cases[] = {
        {MonitorText, "PAR_MAIN_BATTERY_VOLTAGE", "0.00 .. 35.00"},
        {MonitorText, "HIST_DEEPEST_DISCHARGE_AH", "-10000.0 .. 0.0"},
        // Codes 0 .. 250, here through the 1:5 voltage prescaler.
        {MonitorText, "FUNC_AUTO_SYNC_VOLTAGE", "40.0 .. 165.0"},
        {MonitorText, "FUNC_AUTO_SYNC_TIME", "5 .. 300"},             // codes 0 .. 11
        {MonitorText, "FUNC_BATTERY_TEMPERATURE", "-20 .. Automatic"}, // codes 0 .. 71
        {MonitorText, "STAT_INSTALLER_LOCK", "Off .. On"},
        {ChargerText, "PAR_DC_OUT_VOLTAGE", "0.0 .. 20.0"}, // the model's top
        {ChargerText, "FUNC_AC_FAIL_MEMORY_TIME", "0 sec. .. 1 day"},                 // codes 0 .. 50
        {ChargerText, "FUNC_LOW_BATTERY_TEMPERATURE_ALARM_ON", "-20 .. 50"},           // codes 0 .. 70
        {ChargerText, "FUNC_LOW_BATTERY_VOLTAGE_ALARM_ON", "0.0 .. 20.0"},
    };
    constexpr size_t VoltagePrescaler = 38;
    WriteFile("Quarnel.ini", QByteArray(RememberingSettings) + "Device ID 90=Brannoc 12/25\r\n");
    AddPresets({"Boat"});
    Monitor = &AddMonitor(34, 1);
    Monitor->Update([](zelsim::TMonitorState& s) { s.Functions[VoltagePrescaler] = 1; }); // 1:5
    Charger = &Bus->AddDevice(zelsim::EKind::Charger, 2, 90, 105).As<zelsim::TChargerState>();
    Start();
    ASSERT_TRUE(OpenWithKey());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (View->DevicePicker->currentText() != c.Device)
            PickWithMouse(c.Device);
        ASSERT_TRUE(Shows(c.Device));
        // Settings shown from codes that have come: the prescaler's too.
        ASSERT_TRUE(WaitForReading(c.Name, [](const QString& Text) { return !Text.isEmpty() && Text != "not received"; }));
        EXPECT_TRUE(WaitUntil([&] { return View->ItemOf(c.Name)->text(3) == c.Range; }, 30000))
            << View->ItemOf(c.Name)->text(3).toStdString();
    }
}

TEST_F(DeviceValuesView, AValueThatNeverArrivesIsShownAsNotReceived)
{
    // The monitor never answers the requests that bring its history.
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    Monitor = &AddMonitor(34, 1);
    for (uint8_t code : {110, 114}) // all status, history
        Monitor->AddFault({zelsim::EFault::NoReply, code, 0, -1});
    Start();
    ASSERT_TRUE(OpenWithKey());
    ASSERT_TRUE(Shows(MonitorText)) << View->StateLabel->text().toStdString();
    ASSERT_TRUE(WaitForReading("PAR_MAIN_BATTERY_VOLTAGE", [](const QString& Text) { return Text == "12.87"; }));
    int history = 0;
    for (const TValueLine& line : View->Values().Lines()) {
        if (line.Name.rfind("HIST_", 0) != 0)
            continue;
        ++history;
        EXPECT_EQ(Reading(line.Name), "not received") << line.Name;
    }
    EXPECT_GT(history, 0) << "the monitor lists its history";
    TDevice* device = Device(MonitorText);
    ASSERT_TRUE(device);
    EXPECT_TRUE(RowsAgreeWith(*device));
}

TEST_F(DeviceValuesView, TheFilterShowsTheMatchingRowsAndTheirGroups)
{
    StartBoth();
    ASSERT_TRUE(OpenWithKey());
    PickWithMouse(MonitorText);
    ASSERT_TRUE(WaitForReading("PAR_MAIN_BATTERY_VOLTAGE", [](const QString& Text) { return Text == "12.87"; }));
    const size_t all = ShownNames().size();

    struct TCase {
        QString Typed;
        std::vector<std::string> In;  // shown
        std::vector<std::string> Out; // filtered out
    };
    const TCase cases[] = {
        {"voltage", {"PAR_MAIN_BATTERY_VOLTAGE", "PAR_AUX_BATTERY_VOLTAGE"}, {"PAR_MAIN_BATTERY_CURRENT"}},
        {"CURRENT", {"PAR_MAIN_BATTERY_CURRENT"}, {"PAR_MAIN_BATTERY_VOLTAGE"}},  // any case
        {"par_main_battery_s", {"PAR_MAIN_BATTERY_STATE_OF_CHARGE"}, {"PAR_MAIN_BATTERY_VOLTAGE"}}, // the name
        {"status", {"STAT_INSTALLER_LOCK"}, {"PAR_MAIN_BATTERY_VOLTAGE"}},       // the group
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Typed.toStdString());
        View->FilterEdit->clear();
        QTest::keyClicks(View->FilterEdit, c.Typed);
        for (const std::string& name : c.In)
            EXPECT_FALSE(View->ItemOf(name)->isHidden()) << name;
        for (const std::string& name : c.Out)
            EXPECT_TRUE(View->ItemOf(name)->isHidden()) << name;
        for (const std::string& name : ShownNames())
            EXPECT_TRUE(TDeviceValues::Matches(View->Values().Lines()[size_t(View->Values().IndexOf(name))], c.Typed.toStdString()));
        // A group with nothing shown is hidden with its rows.
        std::function<bool(QTreeWidgetItem*)> anyRowShown = [&](QTreeWidgetItem* Group) {
            bool any = false;
            for (int i = 0; i < Group->childCount(); ++i) {
                QTreeWidgetItem* child = Group->child(i);
                any = any || (child->childCount() > 0 ? anyRowShown(child) : !child->isHidden());
            }
            return any;
        };
        for (int i = 0; i < View->Tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* group = View->Tree->topLevelItem(i);
            EXPECT_EQ(group->isHidden(), !anyRowShown(group)) << group->text(0).toStdString();
        }
    }
    View->FilterEdit->clear();
    EXPECT_EQ(ShownNames().size(), all);
}

TEST_F(DeviceValuesView, CopiesTheSelectedRowsAsTabSeparatedLines)
{
    ASSERT_NO_FATAL_FAILURE(ShowMonitorHeldStill("main battery"));

    ClickRow("PAR_MAIN_BATTERY_VOLTAGE");
    ClickRow("PAR_MAIN_BATTERY_CURRENT", Qt::ControlModifier);
    const QString expected = "Parameter\tMain Battery\tVoltage\t12.87\tV\t0.00 .. 35.00\tPAR_MAIN_BATTERY_VOLTAGE\n"
                             "Parameter\tMain Battery\tCurrent\t-5.23\tA\t-500.00 .. 500.00\tPAR_MAIN_BATTERY_CURRENT\n";

    QApplication::clipboard()->clear();
    View->Tree->setFocus();
    QTest::keyClick(View->Tree, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), expected);

    QApplication::clipboard()->clear();
    QTest::mouseClick(View->CopyButton, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
}

// With no row selected, Copy takes every row the filter shows, in the lines a
// selection of them gives: by Ctrl+C, by the context menu and by the button.
TEST_F(DeviceValuesView, CopiesEveryRowShownWhenNoneIsSelected)
{
    ASSERT_NO_FATAL_FAILURE(ShowMonitorHeldStill("par_main_battery"));
    const std::vector<std::string> shown = ShownNames();
    ASSERT_GT(shown.size(), 2u);
    ASSERT_LT(shown.size(), View->Values().Lines().size()) << "some rows are filtered out";
    ASSERT_TRUE(View->Tree->selectedItems().isEmpty());

    // What copying them all as a selection gives.
    View->Tree->setFocus();
    QTest::keyClick(View->Tree, Qt::Key_A, Qt::ControlModifier);
    QApplication::clipboard()->clear();
    QTest::keyClick(View->Tree, Qt::Key_C, Qt::ControlModifier);
    const QString all = QApplication::clipboard()->text();
    const QStringList lines = all.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(size_t(lines.size()), shown.size()) << all.toStdString();
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_TRUE(lines[int(i)].endsWith("\t" + QString::fromStdString(shown[i]))) << lines[int(i)].toStdString();
    EXPECT_TRUE(lines[0].startsWith("Parameter\tMain Battery\tVoltage\t12.87\tV\t")) << lines[0].toStdString();

    // Nothing selected: a click on a row and a Ctrl+click on it again.
    ClickRow("PAR_MAIN_BATTERY_VOLTAGE");
    ClickRow("PAR_MAIN_BATTERY_VOLTAGE", Qt::ControlModifier);
    ASSERT_TRUE(View->Tree->selectedItems().isEmpty());

    QApplication::clipboard()->clear();
    QTest::keyClick(View->Tree, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), all) << "Ctrl+C";

    // Right-clicked below the rows: a click on a row would select it.
    const QRect last = View->Tree->visualItemRect(View->ItemOf(shown.back()));
    const QPoint below(last.center().x(), last.bottom() + last.height());
    ASSERT_LT(below.y(), View->Tree->viewport()->height());
    QApplication::clipboard()->clear();
    EXPECT_TRUE(PickFromContextMenu(below, "Copy"));
    EXPECT_TRUE(View->Tree->selectedItems().isEmpty());
    EXPECT_EQ(QApplication::clipboard()->text(), all) << "the context menu";

    QApplication::clipboard()->clear();
    QTest::mouseClick(View->CopyButton, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), all) << "the button";

    // A filter that shows nothing leaves nothing to copy, and says so by
    // the button greyed.
    QTest::keyClicks(View->FilterEdit, " nothing like it");
    ASSERT_TRUE(ShownNames().empty());
    EXPECT_FALSE(View->CopyButton->isEnabled());
    QApplication::clipboard()->setText("before");
    QTest::keyClick(View->Tree, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

TEST_F(DeviceValuesView, ChartsAChosenValue)
{
    StartBoth();
    ASSERT_TRUE(OpenWithKey());
    PickWithMouse(MonitorText);
    ASSERT_TRUE(WaitForReading("PAR_MAIN_BATTERY_VOLTAGE", [](const QString& Text) { return Text == "12.87"; }));
    const QImage empty = View->Chart->grab().toImage();

    // The operator ticks the value's box with the keyboard.
    ClickRow("PAR_MAIN_BATTERY_VOLTAGE");
    QTest::keyClick(View->Tree, Qt::Key_Space);
    ASSERT_EQ(View->ItemOf("PAR_MAIN_BATTERY_VOLTAGE")->checkState(0), Qt::Checked);
    EXPECT_TRUE(View->ItemOf("STAT_INSTALLER_LOCK")->flags().testFlag(Qt::ItemIsUserCheckable) == false)
        << "a flag is no curve";
    ASSERT_TRUE(WaitUntil([&] { return View->ChartData().PointCount() >= 3; }, 30000));
    const TChartSeries& series = View->ChartData().Series().at(0);
    EXPECT_EQ(series.Name, "PAR_MAIN_BATTERY_VOLTAGE");
    EXPECT_DOUBLE_EQ(series.Samples.back().Value, 12.87);

    // Drawn: the curve's colour is on the chart now.
    const QImage drawn = View->Chart->grab().toImage();
    EXPECT_NE(drawn, empty);
    const QColor colour(0x1f, 0x77, 0xb4);
    bool found = false;
    for (int y = 0; y < drawn.height() && !found; ++y)
        for (int x = 0; x < drawn.width() && !found; ++x)
            found = drawn.pixelColor(x, y) == colour;
    EXPECT_TRUE(found) << "the curve's colour is drawn";

    // Unticked, the value leaves the chart.
    QTest::keyClick(View->Tree, Qt::Key_Space);
    EXPECT_TRUE(View->ChartData().Series().empty());
}

// A device that is no longer heard keeps its last values on screen, greyed,
// and the line above the rows says so; heard again, it is shown live.
TEST_F(DeviceValuesView, ADeviceNotHeardIsSaidSoAndItsLastValuesGreyed)
{
    StartBoth();
    ASSERT_TRUE(OpenWithKey());
    PickWithMouse(MonitorText);
    ASSERT_TRUE(WaitForReading("PAR_MAIN_BATTERY_VOLTAGE", [](const QString& Text) { return Text == "12.87"; }));
    const QColor normal = View->ItemOf("PAR_MAIN_BATTERY_VOLTAGE")->foreground(1).color();
    const QColor grey = View->palette().color(QPalette::Disabled, QPalette::Text);
    ASSERT_NE(normal, grey);
    View->ItemOf("PAR_MAIN_BATTERY_VOLTAGE")->setCheckState(0, Qt::Checked); // charted
    ASSERT_TRUE(WaitUntil([&] { return View->ChartData().PointCount() >= 1; }, 30000));

    Monitor->SetUnplugged(true);
    ASSERT_TRUE(WaitUntil([&] { return View->StateLabel->text().contains("not connected"); }, 60000))
        << View->StateLabel->text().toStdString();
    EXPECT_EQ(View->StateLabel->text(), MonitorText + ": not connected; the last values received are greyed");
    EXPECT_EQ(Reading("PAR_MAIN_BATTERY_VOLTAGE"), "12.87") << "the last value is kept";
    EXPECT_EQ(Reading("PAR_MAIN_BATTERY_CURRENT"), "-5.23");
    for (const char* name : {"PAR_MAIN_BATTERY_VOLTAGE", "PAR_MAIN_BATTERY_CURRENT"})
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(View->ItemOf(name)->foreground(column).color(), grey) << name << " column " << column;
    EXPECT_EQ(View->DevicePicker->currentText(), MonitorText);
    // The chart has a gap where the device was not heard, not a fall to 0.
    ASSERT_TRUE(WaitUntil([&] { return !View->ChartData().Series().at(0).Samples.back().Valid; }, 30000));
    for (const TChartSample& sample : View->ChartData().Series().at(0).Samples)
        EXPECT_TRUE(!sample.Valid || sample.Value == 12.87) << sample.Value;

    Monitor->Update([](zelsim::TMonitorState& s) { s.Measured.MainBatteryVoltage = 1250; });
    Monitor->SetUnplugged(false);
    ASSERT_TRUE(Shows(MonitorText));
    ASSERT_TRUE(WaitForReading("PAR_MAIN_BATTERY_VOLTAGE", [](const QString& Text) { return Text == "12.50"; }));
    EXPECT_NE(View->ItemOf("PAR_MAIN_BATTERY_VOLTAGE")->foreground(1).color(), grey);
}

// A device that the list drops after errors in its replies is a new entry
// once it is heard again: the view stays with it, at the same place.
TEST_F(DeviceValuesView, ADeviceDroppedAndHeardAgainIsStillTheOneShown)
{
    StartBoth();
    ASSERT_TRUE(OpenWithKey());
    ASSERT_TRUE(ListsBoth());
    PickWithMouse(MonitorText);
    ASSERT_TRUE(WaitForReading("PAR_MAIN_BATTERY_VOLTAGE", [](const QString& Text) { return Text == "12.87"; }));
    const uint64_t before = Device(MonitorText)->Instance;

    // Its voltage replies come a byte short until the list gives up on it.
    Monitor->AddFault({zelsim::EFault::WrongLength, 96, 0, 10});
    ASSERT_TRUE(WaitUntil([&] { return Main->DeviceList().IndexOfInstance(before) < 0; }, 60000)) << "dropped";
    Monitor->Update([](zelsim::TMonitorState& s) { s.Measured.MainBatteryVoltage = 1250; });
    ASSERT_TRUE(WaitForReading("PAR_MAIN_BATTERY_VOLTAGE", [](const QString& Text) { return Text == "12.50"; }));
    EXPECT_TRUE(Shows(MonitorText));
    EXPECT_EQ(View->DevicePicker->currentText(), MonitorText);
    ASSERT_TRUE(WaitUntil([&] { return View->DevicePicker->count() == 2; }, 30000)) << "no entry for the gone one";
}

} // namespace

// A stranger's frames on a kit make a device there that never answers its
// identification request (noise read as a frame does the same): it stays in
// the list and the picker, marked and greyed, and is not counted as
// answering beside the monitor that is.
TEST_F(DeviceValuesView, ADeviceThatNeverIdentifiedIsMarkedAndNotCounted)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    AddMonitor(34, 1);
    Start();
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    Usb->Kits.push_back({"USB Interface Kit", "QK0001"}); // opened at the next look
    ASSERT_TRUE(WaitUntil([&] { return Usb->IsOpen("QK0001"); }));
    // Acknowledgements from "a Kalvex Lite at address 64", which takes them
    // in as heard and so asks who it is; no answer ever comes.
    TZelLinkMessage stranger;
    stranger.Start = 0x80;
    stranger.Address = 64;
    stranger.DeviceType = 33;
    stranger.Code = 0;
    QTimer chatter;
    QObject::connect(&chatter, &QTimer::timeout, [&] { Usb->Deliver("QK0001", stranger); });
    chatter.start(400);
    const auto phantom = [&]() -> TDevice* {
        for (int i = 0; i < Main->DeviceList().Count(); ++i)
            if (Main->DeviceList().Devices(i).Address == 64)
                return &Main->DeviceList().Devices(i);
        return nullptr;
    };
    ASSERT_TRUE(WaitUntil([&] { return phantom() && phantom()->Connected; }, 30000));
    ASSERT_TRUE(WaitForTicks(2));
    EXPECT_TRUE(phantom() && phantom()->Connected) << "still heard";
    EXPECT_EQ(Main->StatusLabel->text(), QString::fromUtf8("Open: COM1, kit QK0001 \xC2\xB7 1 device answering"));

    View = OpenWithKey();
    ASSERT_TRUE(View);
    const QString marked = "Kalvex Lite (QK0001, address 64) (not identified)";
    ASSERT_TRUE(WaitUntil([&] { return View->DevicePicker->findText(marked) >= 0; }));
    const int phantomRow = View->DevicePicker->findText(marked);
    const int monitorRow = View->DevicePicker->findText(MonitorText);
    ASSERT_GE(monitorRow, 0);
    const QColor greyed = View->DevicePicker->palette().color(QPalette::Disabled, QPalette::Text);
    EXPECT_EQ(View->DevicePicker->itemData(phantomRow, Qt::ForegroundRole).value<QColor>(), greyed);
    EXPECT_FALSE(View->DevicePicker->itemData(monitorRow, Qt::ForegroundRole).isValid());
    chatter.stop();
}
