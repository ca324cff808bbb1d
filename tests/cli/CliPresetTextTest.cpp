// quarnel-cli presets export and import end to end: the text of a preset
// file brings the file back byte for byte in another folder, a text with
// faults or names already stored changes nothing, and --replace keeps the
// store's backup rule.

#include "cli/CliFixture.h"

#include "app/PresetRecordText.h"
#include "common/Windows1252.h"

namespace {

// Takes a preset store through export to text and import from text, and judges each run by its
// exit code, its messages and the bytes of Presets.qr before and after. The constructor fills the
// store before the test body starts the program. Tests build their input from TextOf or
// ExportPresetText, change it, write it with WriteText and import it; ReadAll then shows whether
// the store changed. OtherFolder provides a second, empty store for imports that must not meet the
// names already held in the first.
class CliPresetText : public CliTest {
protected:
    CliPresetText()
    {
        // Beside the fixture's "Boat" and "Van": an untyped preset of a
        // typed one's name, bytes from elsewhere and a name with an accent.
        TPresetStore store(PathOf("Presets.qr"));
        TKalvexProSetupRecord record;
        record.LoadDefaults();
        record.BatteryCapacity = 2279;
        record.Reserved1 = 7;
        store.Save("Caf\xc3\xa9", 34, record.ToBytes());
        // Read before the import below, so records[0] is still the fixture's typed "Boat", the
        // first by name.
        std::vector<TPresetRecord> records = store.Records();
        // A type of -1 stands for no device type, which the import reports as "(no device type)".
        TPresetRecord untyped = TPresetRecord::Make("Boat", -1, record.ToBytes());
        untyped.Raw[200] = 0x5a;
        // This byte is looked for again in the exported text, as "byte.300 = 0x01".
        untyped.Raw[300] = 0x01;
        // The typed "Boat" is handed in again beside the untyped one because an import clears the
        // stored records of a name it brings. The store then holds four records: two "Boat",
        // "Café" and "Van".
        store.Import({TPresetRecord::FromBytes(untyped.Raw.data()), records[0]});
    }

    QByteArray ReadAll(const QString& Name) const
    {
        QFile file(Name);
        // A file that cannot be opened reads as empty, so comparing two results does not show that
        // the file exists. The size check in the first test does that for the store.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void WriteText(const QString& Name, const std::string& Text) const
    {
        QFile file(Name);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(Text.data(), static_cast<qint64>(Text.size()));
    }
    QString Path(const char* Name) const { return QString::fromStdString(PathOf(Name)); }
    // A second settings folder with an empty preset file.
    QString OtherFolder()
    {
        const QString folder = Dir.filePath("other");
        QDir().mkpath(folder);
        // Opening for writing creates the file with no bytes. It has to exist, as the preset
        // commands exit with 2 when there is no preset file.
        QFile(folder + "/Presets.qr").open(QIODevice::WriteOnly);
        QFile::copy(Path("Quarnel.ini"), folder + "/Quarnel.ini"); // the model names
        return folder;
    }
    // The text of the store's records named Name.
    std::string TextOf(const std::string& Name1252)
    {
        std::vector<TPresetRecord> named;
        // Names are compared in the store's own Windows-1252 bytes, so "Café" has to be asked for
        // as "Caf\xe9" and not in UTF-8. The records keep the order of the file.
        for (const TPresetRecord& r : TPresetStore(PathOf("Presets.qr")).Records())
            if (r.Name == Name1252)
                named.push_back(r);
        return PresetRecordsText(named);
    }
};

TEST_F(CliPresetText, ExportedPresetsImportIntoAnotherFolderByteForByte)
{
    StartAll();
    const QByteArray original = ReadAll(Path("Presets.qr"));
    // Four records of 528 bytes, 2112 in all: confirms what the constructor stored before anything
    // is compared with it.
    ASSERT_EQ(original.size(), 4 * 528);

    const TCliRun exported = Run({"presets", "export", "--output", Path("all.txt")});
    ASSERT_EQ(exported.Exit, 0) << exported.Err.toStdString();
    EXPECT_EQ(exported.Out, "exported 4 presets to " + Path("all.txt") + "\n");
    const TCliRun toStdout = Run({"presets", "export"});
    EXPECT_EQ(toStdout.Exit, 0);
    // Without --output the text goes to standard output, and must be the same as in the file.
    EXPECT_EQ(toStdout.Out.toUtf8(), ReadAll(Path("all.txt")));

    const QString other = OtherFolder();
    const TCliRun imported = Run({"--settings", other, "presets", "import", Path("all.txt")});
    ASSERT_EQ(imported.Exit, 0) << imported.Err.toStdString();
    EXPECT_EQ(imported.Out.toStdString(), "imported \"Boat\" (no device type)\nimported \"Boat\" (Kalvex Pro)\n"
                            "imported \"Café\" (Kalvex Pro)\nimported \"Van\" (Kalvex Lite)\n");
    // Equal bytes cover the order of the records too, and the bytes 200 and 300 that the
    // constructor set by hand.
    EXPECT_EQ(ReadAll(other + "/Presets.qr"), original);
    EXPECT_FALSE(QFile::exists(other + "/Backup of Presets.qr"));
}

TEST_F(CliPresetText, ExportOfANameGivesEveryRecordOfThatName)
{
    StartAll();
    const TCliRun boat = Run({"presets", "export", "Boat"});
    ASSERT_EQ(boat.Exit, 0) << boat.Err.toStdString();
    EXPECT_EQ(boat.Out.toStdString(), TextOf("Boat"));
    // Both the untyped and the typed record have this name, and a name alone does not choose
    // between them.
    EXPECT_EQ(boat.Out.count("[preset \"Boat\"]"), 2);
    EXPECT_TRUE(boat.Out.contains("byte.300 = 0x01\n")) << boat.Out.toStdString();

    const TCliRun json = Run({"presets", "export", "Café", "--json"});
    ASSERT_EQ(json.Exit, 0);
    const auto objects = json.JsonLines();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0]["presets"].toInt(), 1);
    // The name went in as UTF-8 on the command line, but the store is searched for the single byte
    // 0xe9.
    EXPECT_EQ(objects[0]["text"].toString().toStdString(), TextOf("Caf\xe9"));
}

TEST_F(CliPresetText, ATextWithFaultsImportsNothingAndEachFaultIsGivenWithItsLineAndSetting)
{
    StartAll();
    std::string text = TextOf("Van");
    // The name changes, so that only the faults stand in the way.
    text.replace(text.find("[preset \"Van\"]"), 14, "[preset \"Truck\"]");
    const auto lineOf = [&text](const std::string& Start) {
        const size_t at = text.find("\n" + Start);
        return std::count(text.begin(), text.begin() + static_cast<long>(at) + 1, '\n') + 1;
    };
    const size_t floor = text.find("FUNC_DISCHARGE_FLOOR = ");
    // Replaces up to the line break but not the break itself, so the lines after it keep their
    // numbers.
    text.replace(floor, text.find('\n', floor) - floor, "FUNC_DISCHARGE_FLOOR = 1 % ; code 50");
    const size_t unknown = text.find("FUNC_SETUP_LOCK");
    // Inserted in front of the real setting, which stays. The text therefore has an unknown key
    // but lacks none, and this counts as one error.
    text.insert(unknown, "FUNC_SETUP_LOCKED = Off ; code 0\n");
    WriteText(Path("bad.txt"), text);
    const QByteArray before = ReadAll(Path("Presets.qr"));

    const TCliRun run = Run({"presets", "import", Path("bad.txt")});
    EXPECT_EQ(run.Exit, 2);
    const QString prefix = Path("bad.txt") + ": line ";
    EXPECT_TRUE(run.Err.contains(prefix + QString::number(lineOf("FUNC_DISCHARGE_FLOOR")) + ": FUNC_DISCHARGE_FLOOR: "))
        << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(prefix + QString::number(lineOf("FUNC_SETUP_LOCKED")) + ": FUNC_SETUP_LOCKED: unknown "
                                                                                       "setting"))
        << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains("quarnel-cli: " + Path("bad.txt") + ": 2 errors; nothing was imported"))
        << run.Err.toStdString();
    EXPECT_TRUE(run.Out.isEmpty());
    EXPECT_EQ(ReadAll(Path("Presets.qr")), before);

    const TCliRun json = Run({"presets", "import", Path("bad.txt"), "--json"});
    EXPECT_EQ(json.Exit, 2);
    const auto objects = json.JsonLines();
    // One object for each fault and a last one with the exit code. The size must hold before the
    // objects are indexed.
    ASSERT_EQ(objects.size(), 3u) << json.Out.toStdString();
    EXPECT_EQ(objects[0]["line"].toInt(), lineOf("FUNC_DISCHARGE_FLOOR"));
    EXPECT_EQ(objects[0]["setting"].toString(), "FUNC_DISCHARGE_FLOOR");
    EXPECT_EQ(objects[1]["setting"].toString(), "FUNC_SETUP_LOCKED");
    EXPECT_EQ(objects[2]["exitCode"].toInt(), 2);
    EXPECT_EQ(ReadAll(Path("Presets.qr")), before);
}

TEST_F(CliPresetText, ANameAlreadyStoredIsReplacedOnlyWithReplace)
{
    StartAll();
    TKalvexProSetupRecord changed;
    changed.LoadDefaults();
    changed.DischargeFloor = 77;
    TPresetText boat;
    boat.Name = "Boat";
    boat.DeviceType = 34;
    boat.Setup = changed.ToBytes();
    // The same but for a name that is not stored yet, so the refused import also shows that a free
    // name is not imported on its own.
    TPresetText fresh = boat;
    fresh.Name = "Fresh";
    WriteText(Path("boat.txt"), ExportPresetText({boat, fresh}));
    const QByteArray before = ReadAll(Path("Presets.qr"));

    const TCliRun refused = Run({"presets", "import", Path("boat.txt")});
    EXPECT_EQ(refused.Exit, 2);
    EXPECT_TRUE(refused.Err.contains("the preset \"Boat\" is stored already; nothing was imported; --replace "
                                     "replaces it"))
        << refused.Err.toStdString();
    EXPECT_EQ(ReadAll(Path("Presets.qr")), before);

    // A backup left by a save that did not finish holds presets the file may
    // lack: the import leaves both alone.
    const QString backup = Path("Backup of Presets.qr");
    // The content is no preset file, so the mere presence of a backup must be enough to stop the
    // import.
    WriteText(backup, "left over");
    const TCliRun blocked = Run({"presets", "import", Path("boat.txt"), "--replace"});
    // An import blocked by a backup ends with 4, whereas one refused for its names ends with 2.
    EXPECT_EQ(blocked.Exit, 4);
    EXPECT_TRUE(blocked.Err.contains("is left from a save that did not finish")) << blocked.Err.toStdString();
    EXPECT_EQ(ReadAll(Path("Presets.qr")), before);
    EXPECT_EQ(ReadAll(backup), "left over");
    // The next import would be blocked again if the backup stayed.
    ASSERT_TRUE(QFile::remove(backup));

    const TCliRun replaced = Run({"presets", "import", Path("boat.txt"), "--replace", "--json"});
    ASSERT_EQ(replaced.Exit, 0) << replaced.Err.toStdString();
    const auto objects = replaced.JsonLines();
    // One object for each preset, in the order of the text.
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]["name"].toString(), "Boat");
    EXPECT_EQ(objects[0]["result"].toString(), "replaced");
    EXPECT_EQ(objects[1]["name"].toString(), "Fresh");
    EXPECT_EQ(objects[1]["result"].toString(), "imported");
    EXPECT_FALSE(QFile::exists(backup));
    // Every record of the name made way: the untyped one too.
    const std::vector<TPresetRecord> records = TPresetStore(PathOf("Presets.qr")).Records();
    std::vector<std::pair<std::string, int32_t>> names;
    for (const TPresetRecord& r : records)
        names.push_back({r.Name, r.DeviceType});
    // Of the four records both "Boat" go, and one "Boat" and "Fresh" come, which makes four again,
    // in order of name.
    EXPECT_EQ(names, (std::vector<std::pair<std::string, int32_t>>{
                         {"Boat", 34}, {"Caf\xe9", 34}, {"Fresh", 34}, {"Van", 33}}));
    EXPECT_EQ(records[0].Setup, changed.ToBytes());
}

// A preset named with nothing that shows, or with what the file cannot hold,
// is refused with its line and nothing is imported; a read is not given
// such a name for its preset's text either.
TEST_F(CliPresetText, NamesThatShowNothingOrCannotBeHeldAreRefused)
{
    StartAll();
    // The third name is a no-break space, which Windows-1252 can hold, so it is refused as blank.
    // In the fourth Windows-1252 has the "ó" but not the "Ł" or the "ź". Its literal is split
    // before the "d", which would otherwise be read as a further hex digit of the escape.
    const struct {
        std::string Name;
        const char* Says;
    } cases[] = {
        {"", "the name is empty"},
        {"   ", "the name is blank"},
        {"\xc2\xa0", "the name is blank"},
        {"\xc5\x81\xc3\xb3" "d\xc5\xba", "the name holds characters that the preset file cannot store"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string text = TextOf("Van");
        // A good preset first, so that the fault is not on the first section's line.
        const std::string second = text.substr(text.find("[preset \"Van\"]"));
        text += "\n" + second;
        // Searching from the end finds the header of the second section; the first keeps its good
        // name.
        const size_t at = text.rfind("[preset \"Van\"]");
        text.replace(at, 14, "[preset \"" + c.Name + "\"]");
        // Here at is the start of the header itself, so the line breaks before it are counted and
        // 1 is added.
        const long line = std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 1;
        WriteText(Path("blank.txt"), text);
        const QByteArray before = ReadAll(Path("Presets.qr"));

        // The first section is "Van", which is stored already. With --replace that is no reason to
        // refuse, and the bad name is the only error left.
        const TCliRun run = Run({"presets", "import", Path("blank.txt"), "--replace"});
        EXPECT_EQ(run.Exit, 2) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(Path("blank.txt") + ": line " + QString::number(line) + ": preset \"" +
                                     QString::fromStdString(c.Name) + "\": " + c.Says))
            << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains("1 error; nothing was imported")) << run.Err.toStdString();
        // The good first section must not be imported either.
        EXPECT_EQ(ReadAll(Path("Presets.qr")), before);

        // No monitor is on a bus in this test. Exit code 2 and not 3 shows that the name is
        // refused, not that a device was missed.
        const TCliRun read = Run({"read", "--format", "preset", "--name", QString::fromStdString(c.Name)});
        EXPECT_EQ(read.Exit, 2) << read.Err.toStdString();
        EXPECT_TRUE(read.Err.contains(QString("--name: ") + c.Says)) << read.Err.toStdString();
    }
}

TEST_F(CliPresetText, BadUsesOfExportAndImportEndWithTheirExitCode)
{
    StartAll();
    WriteText(Path("empty.txt"), "; only a comment\n");
    // Wrong arguments and input that cannot be used end with 2, an output that cannot be written
    // with 4. "A" and "B" are not stored, yet the message must be about their number. The folder
    // "other/.." leads back to the first settings folder, where a settings file is offered as a
    // preset text.
    const struct {
        QStringList Arguments;
        int Exit;
        QString Message;
    } cases[] = {
        {{"presets", "export", "A", "B"}, 2, "presets export takes at most one preset name"},
        {{"presets", "export", "Nope"}, 2, "unknown preset \"Nope\""},
        {{"presets", "import"}, 2, "presets import takes one file"},
        {{"presets", "import", Dir.filePath("none.txt")}, 2, "Cannot read \"" + Dir.filePath("none.txt") + "\""},
        {{"presets", "list", "--output", "x"}, 2, "--output goes with presets export"},
        {{"presets", "export", "--replace"}, 2, "--replace goes with presets import"},
        {{"presets", "export", "--output", Dir.filePath("no/such/folder.txt")}, 4,
            "Cannot write \"" + Dir.filePath("no/such/folder.txt") + "\""},
        {{"--settings", OtherFolder() + "/..", "presets", "import", Path("Quarnel.ini")}, 2, "line 1: not a section"},
        {{"presets", "import", Path("empty.txt")}, 2, "empty.txt holds no preset; nothing was imported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.join(' ').toStdString());
        const TCliRun run = Run(c.Arguments);
        EXPECT_EQ(run.Exit, c.Exit) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(c.Message)) << run.Err.toStdString();
        // A command that fails leaves standard output empty, so a program reading it gets no
        // partial result.
        EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
    }
}

} // namespace
