// The preset list after a crash cut a save short, and presets stored without
// a device type, as the operator meets them in the main window.
#include "MainWindowFixture.h"

#include <QTest>

namespace {

class MainWindowPresetRecovery : public MainWindowFixture {
protected:
    QStringList Presets() const
    {
        QStringList items;
        for (int i = 0; i < Main->ComboBox2->count(); ++i)
            items << Main->ComboBox2->itemText(i);
        return items;
    }
    // Which items carry the mark of a preset without a device type.
    std::vector<bool> Untyped() const
    {
        std::vector<bool> marks;
        for (int i = 0; i < Main->ComboBox2->count(); ++i)
            marks.push_back(Main->ComboBox2->itemData(i, TMain::UntypedPresetRole).toBool());
        return marks;
    }
    QString Quoted(const char* Name) const { return "\"" + PathOf(Name) + "\""; }
    // The operator opens the list and picks with the arrow keys and Return.
    void PickByKeys(TDropDownList* Box, const QString& Text)
    {
        ASSERT_TRUE(OpenList(Box));
        KeysInList(Box, Text);
        ASSERT_TRUE(ListClosed(Box));
        ASSERT_EQ(Box->currentText(), Text);
    }
};

TKalvexProSetupRecord WithSyncVoltage(uint32_t Value)
{
    TKalvexProSetupRecord setup;
    setup.LoadDefaults();
    setup.AutoSyncVoltage = Value;
    return setup;
}

QByteArray Bytes(const TPresetRecord& Record)
{
    return QByteArray(reinterpret_cast<const char*>(Record.Raw.data()), TPresetRecord::Size);
}

} // namespace

TEST_F(MainWindowPresetRecovery, AFileACrashLeftEmptyIsRestoredFromTheBackupAndTheOperatorIsTold)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Anchor", "Boat"});
    const QByteArray saved = ReadFile("Presets.qr");
    WriteFile("Backup of Presets.qr", saved);
    WriteFile("Presets.qr", {});
    WriteFile("Presets.qr.saving", "half a file");
    Start();

    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Presets(), (QStringList{"Anchor", "Boat"}));
    EXPECT_EQ(Main->ComboBox2->currentText(), "Boat") << "the remembered preset is there again";
    // Said after the device-type step, which empties the log.
    EXPECT_EQ(Log(), (std::vector<QString>{"After a save that did not finish, " + Quoted("Presets.qr") +
                                           " was empty. It was restored from " + Quoted("Backup of Presets.qr") +
                                           ", which holds 2 presets. The change being saved then was not stored: "
                                           "check the preset you changed last."}));
    EXPECT_EQ(LastLineColour(), QColor(0, 128, 0));
    EXPECT_EQ(ReadFile("Presets.qr"), saved);
    EXPECT_FALSE(QFile::exists(PathOf("Backup of Presets.qr")));
    EXPECT_FALSE(QFile::exists(PathOf("Presets.qr.saving")));

    // Nothing is left to refuse changes for.
    Answers.Then("Cargo", true);
    QTest::mouseClick(Main->Button3, Qt::LeftButton);
    EXPECT_TRUE(Answers.Done());
    EXPECT_TRUE(Errors.empty()) << Errors.front().toStdString();
    EXPECT_EQ(Presets(), (QStringList{"Anchor", "Boat", "Cargo"}));
}

TEST_F(MainWindowPresetRecovery, ADamagedBackupIsKeptWithTheFileAndTheOperatorIsToldWhatToDo)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Anchor", "Boat"});
    const QByteArray torn = ReadFile("Presets.qr").left(700);
    WriteFile("Backup of Presets.qr", torn);
    WriteFile("Presets.qr", {});
    Start();

    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0], Quoted("Backup of Presets.qr") +
        " is left from a save that did not finish, but the backup is damaged (its size, 700 bytes, is not a whole "
        "number of presets) and " + Quoted("Presets.qr") + " is empty. Both files were left as they are, and presets "
        "cannot be changed while the backup is there. Put back a copy of the preset file that you keep, or delete "
        "the backup to go on without the presets it holds.");
    EXPECT_EQ(LastLineColour(), QColor(Qt::red));
    EXPECT_TRUE(Presets().isEmpty());

    // The backup is guarded until the operator has decided.
    Answers.Then("Cargo", true);
    Answers.ThenButton(true);
    QTest::mouseClick(Main->Button1, Qt::LeftButton);
    EXPECT_TRUE(Answers.Done());
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_TRUE(Errors[0].startsWith(Quoted("Backup of Presets.qr") + " is left from a save that did not finish"))
        << Errors[0].toStdString();
    EXPECT_EQ(ReadFile("Backup of Presets.qr"), torn);
    EXPECT_EQ(ReadFile("Presets.qr"), QByteArray());
}

// A preset stored without a device type is offered under every type, marked
// beside its name, loads there, and belongs to the type it is then saved under.
TEST_F(MainWindowPresetRecovery, AnUntypedPresetIsReachableUnderEveryTypeUntilEditTiesItToOne)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    WriteFile("Presets.qr", Bytes(TPresetRecord::Make("Anchor", 34, WithSyncVoltage(40).ToBytes())) +
                                Bytes(TPresetRecord::Make("Stray", -1, WithSyncVoltage(3).ToBytes())));
    Start();
    ASSERT_TRUE(Errors.empty());
    ASSERT_EQ(Main->SelectedDeviceType, 34);
    EXPECT_EQ(Presets(), (QStringList{"Anchor", "Stray"})) << "the mark stays out of the name";
    EXPECT_EQ(Untyped(), (std::vector<bool>{false, true}));
    EXPECT_EQ(Main->ComboBox2->itemData(1, Qt::ToolTipRole).toString(), TMain::UntypedPresetHint);
    EXPECT_TRUE(Main->ComboBox2->itemData(1, Qt::FontRole).value<QFont>().italic());
    EXPECT_FALSE(Main->ComboBox2->itemData(0, Qt::ToolTipRole).isValid());

    ChoosePreset("Anchor");
    ASSERT_EQ(Setup->Setup.AutoSyncVoltage, 40u);
    EXPECT_EQ(Main->ComboBox2->toolTip(), QString());
    ChoosePreset("Stray");
    EXPECT_EQ(Setup->Setup.AutoSyncVoltage, 3u) << "the untyped record loads";
    EXPECT_EQ(Main->ComboBox2->toolTip(), TMain::UntypedPresetHint);
    EXPECT_TRUE(Main->Button2->isEnabled());

    PickByKeys(Main->ComboBox1, "Kalvex Lite");
    ASSERT_EQ(Main->SelectedDeviceType, 33);
    EXPECT_EQ(Presets(), (QStringList{"Stray"}));
    EXPECT_EQ(Untyped(), (std::vector<bool>{true}));
    Setup->Setup.AutoSyncVoltage = 0; // so that the load shows
    PickByKeys(Main->ComboBox2, "Stray");
    EXPECT_EQ(Setup->Setup.AutoSyncVoltage, 3u) << "it loads under this type too";

    // Edit... then Ok stores it under the selected type, in place of the
    // untyped record.
    Answers.ThenButton(true);
    QTest::mouseClick(Main->Button2, Qt::LeftButton);
    EXPECT_TRUE(Answers.Done());
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Presets(), (QStringList{"Stray"}));
    EXPECT_EQ(Untyped(), (std::vector<bool>{false}));
    EXPECT_EQ(Main->ComboBox2->currentText(), "Stray");
    EXPECT_EQ(Main->ComboBox2->toolTip(), QString());
    EXPECT_EQ(ReadFile("Presets.qr"), Bytes(TPresetRecord::Make("Anchor", 34, WithSyncVoltage(40).ToBytes())) +
                                          Bytes(TPresetRecord::Make("Stray", 33, WithSyncVoltage(3).ToBytes())));

    ChooseDevice("Kalvex Pro");
    ASSERT_EQ(Main->SelectedDeviceType, 34);
    EXPECT_EQ(Presets(), (QStringList{"Anchor"})) << "it belongs to one type now";
}

// With no device type known, nothing is saved: a new untyped preset would
// be listed under no type of its own. A faulty selector once left the window
// in this state with a device shown; the state is set here as it left it.
TEST_F(MainWindowPresetRecovery, NoPresetIsSavedWithoutADeviceType)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    Start();
    const QByteArray before = ReadFile("Presets.qr");
    Main->SelectedDeviceType = -1; // what a faulty selector once left

    Answers.Then("Cargo", true);
    QTest::mouseClick(Main->Button3, Qt::LeftButton);
    EXPECT_TRUE(Answers.Done());
    EXPECT_EQ(Errors, (std::vector<QString>{"Choose a device type before saving the preset \"Cargo\": a preset is "
                                            "stored for the selected device type."}));
    EXPECT_EQ(ReadFile("Presets.qr"), before);
}
