// What quarnel-cli says is true where it is said: the cause a command that
// found nothing ends with, what a device heard but not ready lacks, each
// difference once on a terminal, the lock's advice for a command line whose
// every run is a connection of its own, and each step's end before the next.

#include "cli/CliFixture.h"

#include "common/Common.h"
#include "setup/KalvexProVerify.h"
#include "setup/PresetText.h"
#include "support/MonitorRecords.h"

#include <fstream>

namespace {

using namespace zelsim;

// Runs the command-line program against simulated monitors and checks its exit code and the
// wording on standard output and standard error. A test that needs a monitor adds it to a bus
// before StartAll, then calls Run with the arguments and reads Exit, Out and Err from the result.
// LastLine picks out the line a command ends with, and Count finds repeats in what a terminal
// showed. Where a lock or a setup matters, the monitor's own state is set or read as well, so that
// the messages are checked against the device.
constexpr uint8_t IdentificationRequest = 127;

// Counts matches that do not overlap, as each search resumes behind the last match: "aa" is found
// twice in "aaaa". Part must not be empty, since an empty match would never move the search on.
int Count(const std::string& Text, const std::string& Part)
{
    int n = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + Part.size()))
        ++n;
    return n;
}

// The last line of a program's standard error.
QString LastLine(const QString& Err)
{
    // The text ends with a line break, which would leave an empty last piece. Skipping empty parts
    // makes last() the last line with words on it.
    const QStringList lines = Err.split('\n', Qt::SkipEmptyParts);
    // last() needs a list that is not empty, so a program that wrote nothing gives an empty
    // string.
    return lines.isEmpty() ? QString() : lines.last();
}
QString LastLine(const TCliRun& Run) { return LastLine(Run.Err); }

TEST_F(CliTest, APortAnotherProgramHoldsIsTheCauseTheCommandEndsWith)
{
    BusOn(1).AddMonitor(1, 34, 103);
    StartAll();
    // Held as the window holds its ports: the lock serial programs honour.
    TPortHolderProcess window(Buses[1]->SlavePath(), "Quarnel");
    // Stops here if the port is not held, as the commands below would then find the monitor and
    // fail for another reason.
    ASSERT_TRUE(window.Holding());
    // The process number differs from run to run, so the expected text is built from the holder
    // itself.
    const QString cause = "COM1 is held by Quarnel, process " + QString::number(window.Process());
    // Commands that search all ports and commands that name the port or device must all end with
    // the same cause.
    const QStringList commands[] = {
        {"devices", "--wait", "1"},
        {"devices", "--device", "COM1"},
        {"verify", "--preset", "Boat", "--wait", "1"},
        {"read", "--device", "COM1:1"},
    };
    for (const QStringList& command : commands) {
        SCOPED_TRACE(command.join(' ').toStdString());
        const TCliRun run = Run(command);
        EXPECT_EQ(run.Exit, 3) << run.Err.toStdString();
        // Only the end is compared, because what comes before the cause may differ from command to
        // command.
        EXPECT_TRUE(LastLine(run.Err).endsWith(cause)) << run.Err.toStdString();
    }
    // Once it is free, the same command finds the monitor.
    window.Release();
    // Success here shows that the held port alone caused the exits with 3, and not the bus or the
    // monitor.
    const TCliRun free = Run({"devices", "--device", "COM1:1", "--wait", "60"});
    EXPECT_EQ(free.Exit, 0) << free.Err.toStdString();
}

TEST_F(CliTest, ADeviceHeardButNotReadyIsNamedWithWhatItLacks)
{
    // It speaks, but never answers its identification.
    BusOn(1).AddMonitor(1, 34, 103).AddFault({EFault::NoReply, IdentificationRequest, 0, -1});
    StartAll();
    // The number of seconds comes back in the message, so the 3 here and the "within 3 s" below
    // must change together, as must the 4 of the devices run.
    const TCliRun read = Run({"read", "--device", "COM1:1", "--wait", "3"});
    EXPECT_EQ(read.Exit, 3) << read.Err.toStdString();
    const QString lacks = "identification not complete (version unknown)";
    EXPECT_TRUE(LastLine(read).startsWith("quarnel-cli: COM1:1 Kalvex Pro (type 34) is not ready within 3 s: " + lacks))
        << read.Err.toStdString();
    EXPECT_TRUE(LastLine(read).endsWith("; --wait gives it longer")) << read.Err.toStdString();

    // Listed as far as it is known, and standard error says what it lacks.
    const TCliRun devices = Run({"devices", "--wait", "4"});
    // The same unready monitor ends a read with 3 but a listing with 0: devices has still found
    // something to list.
    EXPECT_EQ(devices.Exit, 0) << devices.Err.toStdString();
    EXPECT_TRUE(devices.Out.startsWith("COM1:1\t34\tKalvex Pro\tversion ?\t")) << devices.Out.toStdString();
    EXPECT_TRUE(LastLine(devices).startsWith("quarnel-cli: COM1:1 Kalvex Pro (type 34) is not ready within 4 s: " + lacks))
        << devices.Err.toStdString();
}

TEST_F(CliTest, OnATerminalVerifySaysEachDifferenceOnce)
{
    TSimMonitor& monitor = BusOn(1).AddMonitor(1, 34, 103);
    // It holds the preset "Boat" (the defaults) but for two settings.
    monitor.Update([](TMonitorState& S) {
        TKalvexProSetupRecord boat;
        boat.LoadDefaults();
        // Copies each setting of the record through its member pointer into the slot the monitor
        // keeps it in.
        for (const TKalvexProSetting& setting : KalvexProSettings)
            S.Functions[setting.Slot] = static_cast<int32_t>(boat.*setting.Field);
        // These two must follow the loop, which would otherwise overwrite them with the defaults.
        S.Functions[KalvexProSettings[0].Slot] = 100;
        S.Functions[KalvexProSettings[1].Slot] = 50;
    });
    StartAll();
    // The differences, as the result gives them.
    const TCliRun piped = Run({"verify", "--preset", "Boat", "--wait", "60"});
    EXPECT_EQ(piped.Exit, 1) << piped.Err.toStdString();
    const QStringList differences = piped.Out.split('\n', Qt::SkipEmptyParts);
    // One line for each of the two changed settings. Were 100 or 50 to become a default, the count
    // would drop and the test stop here.
    ASSERT_EQ(differences.size(), 2) << piped.Out.toStdString();

    const TTerminalRun run = RunWithTerminal(
        {"--settings", Dir.path().toStdString(), "verify", "--preset", "Boat", "--wait", "60"}, true);
    EXPECT_EQ(run.Exit, 1) << run.Terminal;
    for (const QString& difference : differences)
        EXPECT_EQ(Count(run.Terminal, difference.toStdString()), 1) << run.Terminal;
}

TEST_F(CliTest, EachRunIsANewConnectionSoUnlockMayBeTriedAgainAtOnce)
{
    TSimMonitor& monitor = BusOn(1).AddMonitor(1, 34, 103);
    StartAll();
    // The password given here is the one the last run of this test unlocks with.
    const TCliRun locked = Run({"program", "--preset", "Boat", "--lock", "--wait", "60"}, {}, "Harbour-7");
    ASSERT_EQ(locked.Exit, 0) << locked.Err.toStdString();
    EXPECT_TRUE(locked.Err.contains("The device is now locked: it can only be read and verified until quarnel-cli "
                                    "unlock turns the lock off.\n"))
        << locked.Err.toStdString();
    // Asks the monitor itself, so that the message alone cannot pass for a lock.
    ASSERT_TRUE(monitor.State().Locked());

    const TCliRun wrong = Run({"unlock", "--wait", "60"}, "Anchor-3\n");
    EXPECT_EQ(wrong.Exit, 5) << wrong.Err.toStdString();
    EXPECT_TRUE(wrong.Err.contains("To try another password, run quarnel-cli unlock again.\n")) << wrong.Err.toStdString();
    EXPECT_EQ(LastLine(wrong), "quarnel-cli: COM1:1: the password is wrong: the monitor stays locked");
    // Advice to unplug would be wrong here, since the next run connects anew anyway.
    EXPECT_FALSE(wrong.Err.contains("unplug")) << wrong.Err.toStdString();
    EXPECT_TRUE(monitor.State().Locked());

    // As it said: at once, without unplugging.
    const TCliRun right = Run({"unlock", "--wait", "60"}, "Harbour-7\n");
    EXPECT_EQ(right.Exit, 0) << right.Err.toStdString();
    EXPECT_FALSE(monitor.State().Locked());
}

TEST_F(CliTest, ProgramSaysEachStepsEndBeforeTheNextStarts)
{
    BusOn(1).AddMonitor(1, 34, 103);
    StartAll();
    const TCliRun run =
        Run({"program", "--preset", "Boat", "--verify", "--clear-history", "--lock", "--wait", "60"}, {}, "Harbour-7");
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    // Comparing the whole list catches a missing, extra or misplaced line. The lock comes last
    // because a locked device can only be read and verified, so writing and clearing have to be
    // done by then.
    EXPECT_EQ(run.Err.split('\n', Qt::SkipEmptyParts),
        (QStringList{"Programming device...", "Settings written.", "Verifying device...",
            "Device verified successfully.", "Clearing history and status data...",
            "History and status data cleared.", "Confirming installer lock password...", "Enabling installer lock...",
            "Device programmed successfully!",
            "The device is now locked: it can only be read and verified until quarnel-cli unlock turns the lock off."}));
}

TEST_F(CliTest, OneMistypedSettingInAnImportIsOneError)
{
    StartAll();
    std::string text = ExportPresetText({TPresetText{"Harbour", 34, Preset().ToBytes(), {}, 0, {}}});
    const std::string key = "FUNC_DISCHARGE_FLOOR =";
    // One letter less makes two faults, a key that is unknown and a setting that is absent, which
    // the program must report as one. Should the key not be in the text, find gives npos and
    // replace throws.
    text.replace(text.find(key), key.size(), "FUNC_DISCHARGE_FLOR =");
    const std::string file = PathOf("typo.ini");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program reads it.
    std::ofstream(file) << text;
    const TCliRun run = Run({"presets", "import", QString::fromStdString(file)});
    EXPECT_EQ(run.Exit, 2);
    EXPECT_EQ(run.Err.count(": line "), 1) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains("FUNC_DISCHARGE_FLOR: unknown setting (preset \"Harbour\" lacks FUNC_DISCHARGE_FLOOR)"))
        << run.Err.toStdString();
    EXPECT_EQ(LastLine(run), "quarnel-cli: " + QString::fromStdString(file) + ": 1 error; nothing was imported");
}

TEST_F(CliTest, WithoutAPresetFileThePresetCommandsExitTwo)
{
    StartAll();
    // Removal fails for a file that does not exist, so this also proves that the file was there
    // until now.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(PathOf("Presets.qr"))));
    for (const QStringList& command : {QStringList{"presets", "list"}, QStringList{"presets", "export"}}) {
        SCOPED_TRACE(command.join(' ').toStdString());
        const TCliRun run = Run(command);
        EXPECT_EQ(run.Exit, 2);
        EXPECT_EQ(LastLine(run), "quarnel-cli: no preset file at " + QString::fromStdString(PathOf("Presets.qr")));
    }
    // As its help says.
    EXPECT_TRUE(Run({"presets", "--help"}).Out.contains("2 bad usage or no preset file"));
}

} // namespace
