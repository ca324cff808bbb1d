// quarnel-cli end to end against simulated monitors: its help, the ports,
// the devices, the presets, and every bad input ending with its exit code
// and a message that says what is wrong.

#include "cli/CliFixture.h"

#include "common/Common.h"

namespace {

// Judges the program by what it prints on each stream and by its exit code, with simulated devices
// behind the serial ports. The tests share an order: devices are put on numbered buses first,
// StartAll follows, and only then do Run or RunWithTerminal start commands. The bus number decides
// the port name, so a device with address 2 on bus 1 is COM1:2 in arguments and output. StartAll
// can also be handed a path for a port that must not open. Runs within one test meet the same
// devices, so a later run sees what an earlier one left.
TEST_F(CliTest, VersionAndHelpDocumentTheCommandsAndExitCodes)
{
    // No bus is added, so both options must answer without a port; the ports command in the same
    // situation ends with exit code 3.
    StartAll();
    const TCliRun version = Run({"--version"});
    EXPECT_EQ(version.Exit, 0);
    EXPECT_TRUE(version.Out.startsWith("quarnel-cli ")) << version.Out.toStdString();

    const TCliRun help = Run({"--help"});
    EXPECT_EQ(help.Exit, 0);
    // Each text is looked for on its own, so the layout around it may change. The two spaces after
    // an exit code are part of the text, however.
    for (const char* text : {"ports", "devices", "presets list|show NAME", "presets export [NAME]",
             "presets import FILE", "read", "verify --preset NAME",
             "program --preset NAME", "unlock", "--settings DIR", "--device SEL", "QUARNEL_LOCK_PASSWORD", "--json",
             "0  success", "1  verify found differences", "2  bad usage", "3  no device or port",
             "4  the device refused", "5  the device is locked"})
        EXPECT_TRUE(help.Out.contains(text)) << text;
}

TEST_F(CliTest, EveryCommandHasHelpWithItsOptions)
{
    StartAll();
    // The map sorts by key, so the commands run in alphabetical order and not as written here. The
    // options listed for a command are those its help must mention; further ones do not fail the
    // test.
    const std::map<QString, QStringList> options = {
        {"ports", {"--settings", "--json"}},
        {"devices", {"--device", "--wait", "--json"}},
        {"presets", {"list|show", "export", "import", "--output", "--replace", "--settings"}},
        {"read", {"--device", "--format", "--name", "--wait"}},
        {"verify", {"--preset", "--device"}},
        {"program", {"--preset", "--clear-history", "--lock", "--verify", "--each", "--device"}},
        {"unlock", {"--device", "QUARNEL_LOCK_PASSWORD"}},
    };
    // All commands fail on the same source lines, so the trace is what tells which one it was.
    for (const auto& [command, expected] : options) {
        SCOPED_TRACE(command.toStdString());
        const TCliRun help = Run({command, "--help"});
        EXPECT_EQ(help.Exit, 0);
        EXPECT_TRUE(help.Out.startsWith("Usage: quarnel-cli " + command + " [options]")) << help.Out.toStdString();
        for (const QString& option : expected)
            EXPECT_TRUE(help.Out.contains(option)) << option.toStdString();
        // Help that was asked for is a result: it belongs on standard output, with nothing on
        // standard error.
        EXPECT_TRUE(help.Err.isEmpty()) << help.Err.toStdString();
        // The exit codes as quarnel-cli --help gives them; none of Qt's own options.
        EXPECT_TRUE(help.Out.contains("5 device locked or wrong password.")) << help.Out.toStdString();
        EXPECT_FALSE(help.Out.contains("--help-all")) << help.Out.toStdString();
        // Leaving the option out of the help is not enough; giving it must also be refused as bad
        // usage.
        EXPECT_EQ(Run({command, "--help-all"}).Exit, 2);
    }
}

TEST_F(CliTest, PortsSayWhichOpenAndWhyTheOthersDoNot)
{
    BusOn(1).AddMonitor(1, 34, 103);
    // Port 2 gets a path that is no serial port, so one listing has to show both a port that opens
    // and one that does not.
    StartAll({{2, NotATty()}});
    const TCliRun text = Run({"ports"});
    // A port that does not open is part of the answer and no failure of the command, hence 0.
    EXPECT_EQ(text.Exit, 0) << text.Err.toStdString();
    const QStringList lines = text.Out.split('\n', Qt::SkipEmptyParts);
    // An assertion and not an expectation, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 2) << text.Out.toStdString();
    EXPECT_EQ(lines[0], "COM1\t" + QString::fromStdString(Buses[1]->SlavePath()) + "\topens");
    // Only the start is compared here; the reason follows the colon and is checked by its decisive
    // words.
    EXPECT_TRUE(lines[1].startsWith("COM2\t" + QString::fromStdString(PathOf("notatty")) + "\tdoes not open: "));
    EXPECT_TRUE(lines[1].contains("is not a serial port")) << lines[1].toStdString();

    const TCliRun json = Run({"ports", "--json"});
    EXPECT_EQ(json.Exit, 0);
    const auto objects = json.JsonLines();
    ASSERT_EQ(objects.size(), 2u) << json.Out.toStdString();
    EXPECT_EQ(objects[0]["port"].toString(), "COM1");
    EXPECT_EQ(objects[0]["kind"].toString(), "COM");
    EXPECT_EQ(objects[0]["device"].toString().toStdString(), Buses[1]->SlavePath());
    EXPECT_TRUE(objects[0]["opens"].toBool());
    // The key is absent for a port that opens, not present with an empty text, so a reader can
    // test for the key alone.
    EXPECT_FALSE(objects[0].contains("reason"));
    EXPECT_EQ(objects[1]["port"].toString(), "COM2");
    EXPECT_FALSE(objects[1]["opens"].toBool());
    EXPECT_TRUE(objects[1]["reason"].toString().contains("is not a serial port"));
}

TEST_F(CliTest, PortsWithNoneThereIsNoPort)
{
    StartAll();
    const TCliRun run = Run({"ports"});
    // Finding no port is an error with its own code, where an empty list with 0 would look like
    // success.
    EXPECT_EQ(run.Exit, 3);
    EXPECT_TRUE(run.Out.isEmpty());
    EXPECT_TRUE(run.Err.contains("no COM port or USB interface kit found")) << run.Err.toStdString();
}

TEST_F(CliTest, DevicesListWhereEachIsWhatItIsAndItsLock)
{
    BusOn(1).AddMonitor(1, 34, 103);
    // The lock bit is set directly in the status word, without a password, because the listing
    // only has to report the lock.
    BusOn(1).AddMonitor(2, 33, 102).Update([](zelsim::TMonitorState& S) {
        S.StatusWord |= zelsim::StatusInstallerLockBit;
    });
    // Bus 2 stays unused, so the inverter must appear as COM3: the name follows the bus number,
    // not the position among the ports.
    BusOn(3).AddDevice(zelsim::EKind::Inverter, 4, 5, 500);
    StartAll();
    // Every device is ready well before the wait ends; the listing comes at its end.
    const TCliRun json = Run({"devices", "--wait", "8", "--json"});
    ASSERT_EQ(json.Exit, 0) << json.Err.toStdString();
    // Standard error is no terminal here: no progress on it.
    EXPECT_TRUE(json.Err.isEmpty()) << json.Err.toStdString();
    // Keyed by place, for example "COM1:2", so the order in which the devices are listed does not
    // matter.
    std::map<QString, QJsonObject> byPlace;
    for (const QJsonObject& o : json.JsonLines())
        byPlace[o["port"].toString() + ":" + QString::number(o["address"].toInt())] = o;
    // Stops here if a device is absent, since operator[] below would quietly create an empty
    // object for a missing place.
    ASSERT_EQ(byPlace.size(), 3u) << json.Out.toStdString();
    const QJsonObject pro = byPlace["COM1:1"];
    EXPECT_EQ(pro["type"].toInt(), 34);
    EXPECT_EQ(pro["model"].toString(), "Kalvex Pro");
    EXPECT_EQ(pro["version"].toInt(), 103);
    // Compared as a JSON value, because toBool would give false for a missing key too and hide its
    // absence.
    EXPECT_EQ(pro["locked"], QJsonValue(false));
    const QJsonObject lite = byPlace["COM1:2"];
    EXPECT_EQ(lite["model"].toString(), "Kalvex Lite");
    EXPECT_EQ(lite["version"].toInt(), 102);
    EXPECT_EQ(lite["locked"], QJsonValue(true));
    const QJsonObject inverter = byPlace["COM3:4"];
    EXPECT_EQ(inverter["model"].toString(), "Tarvix 300");
    EXPECT_EQ(inverter["version"].toInt(), 500);

    // One device by its place, in words; the wait ends once it is there.
    const TCliRun text = Run({"devices", "--device", "COM1:2", "--wait", "60"});
    ASSERT_EQ(text.Exit, 0) << text.Err.toStdString();
    // The whole output is compared, so the other devices, at COM1:1 and COM3:4, must not appear.
    // The fields between the tabs are place, type, model, version and lock.
    EXPECT_EQ(text.Out, "COM1:2\t33\tKalvex Lite\tversion 102\tlocked\n");
}

TEST_F(CliTest, PresetsAreListedAndShownInUnits)
{
    StartAll();
    const TCliRun list = Run({"presets", "list"});
    EXPECT_EQ(list.Exit, 0) << list.Err.toStdString();
    // Van comes before Boat, so the list is not sorted by name.
    EXPECT_EQ(list.Out, "Van\tKalvex Lite\nBoat\tKalvex Pro\n");

    const TCliRun show = Run({"presets", "show", "Boat"});
    EXPECT_EQ(show.Exit, 0) << show.Err.toStdString();
    const QStringList lines = show.Out.split('\n', Qt::SkipEmptyParts);
    // One heading and 42 settings make 43 lines; the JSON form below has no heading and gives 42
    // objects.
    ASSERT_EQ(lines.size(), 43) << show.Out.toStdString();
    EXPECT_EQ(lines[0], "Preset \"Boat\" (Kalvex Pro)");
    // The editor's texts and units, the voltages through the preset's prescaler.
    for (const char* line : {"  Auto-Sync Voltage: 13.2 V", "  Main Battery: High Voltage Alarm On Delay: 5 sec.",
             "  Low Battery Alarm Maximum Run-time: --:--", "  Temperature Coefficient: 0.50 %/°C",
             "  Charge Efficiency Factor: Automatic calculation", "  Shunt Amp. Rating: 500 A", "  Setup Lock: Off"})
        EXPECT_TRUE(lines.contains(line)) << line << "\n" << show.Out.toStdString();

    const TCliRun json = Run({"presets", "show", "Boat", "--json"});
    EXPECT_EQ(json.Exit, 0);
    const auto objects = json.JsonLines();
    ASSERT_EQ(objects.size(), 42u);
    // Each object repeats the preset and its device type, so a single line can be understood
    // without the others. The value is the text with its unit, while the code stays a number.
    for (const QJsonObject& o : objects) {
        EXPECT_EQ(o["preset"].toString(), "Boat");
        EXPECT_EQ(o["deviceType"].toInt(), 34);
        EXPECT_TRUE(o["name"].toString().startsWith("FUNC_")) << o["name"].toString().toStdString();
        EXPECT_FALSE(o["setting"].toString().isEmpty());
        EXPECT_FALSE(o["value"].toString().isEmpty());
        EXPECT_TRUE(o["code"].isDouble());
    }
}

// A bad input: the arguments, the exit code, and what the message must say.
struct TBadInput {
    QStringList Arguments;
    int Exit;
    // A part of the message, looked for anywhere in standard error; the program name in front is
    // checked separately.
    const char* Message;
};

TEST_F(CliTest, BadInputsEndWithTheirExitCodeAndSayWhatIsWrong)
{
    BusOn(1).AddMonitor(1, 34, 103);
    StartAll({{2, NotATty()}});
    // The monitor is a Kalvex Pro, which makes Van, a Kalvex Lite preset, a mismatch. That is
    // still bad usage with code 2, although it shows only once the device is found. Code 3 is for
    // a port or device that cannot be reached: COM2 does not open, COM7 does not exist, and
    // nothing answers at COM1:9.
    const TBadInput cases[] = {
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command \"frobnicate\"; the commands are ports, devices"},
        {{"devices", "--bogus"}, 2, "Unknown option 'bogus'; see quarnel-cli devices --help"},
        {{"read", "--preset", "Boat"}, 2, "Unknown option 'preset'"},
        {{"program", "--password", "x", "--preset", "Boat"}, 2, "Unknown option 'password'"},
        {{"ports", "extra"}, 2, "unexpected argument \"extra\""},
        {{"presets"}, 2, "presets: say list, show NAME, export [NAME] or import FILE"},
        {{"presets", "show", "Nope"}, 2, "unknown preset \"Nope\"; quarnel-cli presets list shows them"},
        {{"verify", "--preset", "Nope"}, 2, "unknown preset \"Nope\""},
        {{"program"}, 2, "program needs --preset NAME"},
        {{"program", "--preset", "Van", "--wait", "60"}, 2,
            "the preset \"Van\" is for Kalvex Lite; the device at COM1:1 is a Kalvex Pro"},
        {{"read", "--format", "xml"}, 2, "--format: \"xml\" is neither text nor preset"},
        {{"read", "--device", "COM1:300"}, 2, "--device: \"COM1:300\""},
        {{"devices", "--wait", "soon"}, 2, "--wait: \"soon\" is no number of seconds"},
        {{"devices", "--device", "COM2"}, 3, "is not a serial port"},
        {{"read", "--device", "COM7"}, 3, "COM7: no such port"},
        {{"read", "--device", "COM1:9", "--wait", "2"}, 3, "no device at COM1:9 within 2 s"},
        {{"devices", "--device", "COM1:9", "--wait", "2"}, 3, "no device at COM1:9"},
        {{"program", "--preset", "Boat", "--lock", "--wait", "60"}, 2, "no password"},
    };
    // The cases share one monitor, so a case added here must not change it in a way that later
    // ones depend on.
    for (const TBadInput& c : cases) {
        SCOPED_TRACE(c.Arguments.join(' ').toStdString());
        const TCliRun run = Run(c.Arguments);
        EXPECT_EQ(run.Exit, c.Exit) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.startsWith("quarnel-cli: ")) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(c.Message)) << run.Err.toStdString();
        // An error leaves standard output empty, so a program reading it does not take a message
        // for data.
        EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
    }
}

TEST_F(CliTest, ASettingsFolderWithoutItsFileIsAUsageError)
{
    StartAll();
    // The assertion also shows that the file was there until now, since remove fails on a missing
    // file.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(PathOf("Quarnel.ini"))));
    const TCliRun run = Run({"devices"});
    EXPECT_EQ(run.Exit, 2);
    EXPECT_TRUE(run.Err.contains("the settings file " + QString::fromStdString(PathOf("Quarnel.ini")) +
                                 " cannot be read; give its folder with --settings DIR"))
        << run.Err.toStdString();

    // A folder that does not exist gets a message about the option, not one about the settings
    // file.
    const TCliRun missing = Run({"ports", "--settings", Dir.path() + "/none"});
    EXPECT_EQ(missing.Exit, 2);
    EXPECT_TRUE(missing.Err.contains("--settings: \"" + Dir.path() + "/none\" is no folder")) << missing.Err.toStdString();
}

TEST_F(CliTest, WithJsonAnErrorIsAJsonLineToo)
{
    StartAll();
    const TCliRun run = Run({"verify", "--preset", "Nope", "--json"});
    EXPECT_EQ(run.Exit, 2);
    const auto objects = run.JsonLines();
    // Exactly one line: the error object carries the exit code as well, so a reader of the output
    // has both together.
    ASSERT_EQ(objects.size(), 1u) << run.Out.toStdString();
    EXPECT_EQ(objects[0]["exitCode"].toInt(), 2);
    EXPECT_TRUE(objects[0]["error"].toString().contains("unknown preset \"Nope\""));
}

TEST_F(CliTest, TwoMonitorsWithoutDeviceIsAUsageErrorThatListsThem)
{
    BusOn(1).AddMonitor(1, 34, 103);
    BusOn(2).AddMonitor(5, 33, 103);
    StartAll();
    // Boat is for a Kalvex Pro and only COM1:1 is one, yet the program does not choose it by type;
    // the user has to name the device.
    const TCliRun run = Run({"verify", "--preset", "Boat", "--wait", "60"});
    EXPECT_EQ(run.Exit, 2) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains("more than one monitor found; choose one with --device:")) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains("COM1:1 Kalvex Pro (type 34)")) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains("COM2:5 Kalvex Lite (type 33)")) << run.Err.toStdString();

    // Named, the one of the preset's type goes on to the step.
    const TCliRun named = Run({"verify", "--preset", "Van", "--device", "com2", "--wait", "60"});
    // Either code means the comparison took place, and whether the settings match is not the point
    // here. The port is given in lower case and without an address, which suffices with one device
    // on it.
    EXPECT_TRUE(named.Exit == 0 || named.Exit == 1) << named.Err.toStdString();
    EXPECT_TRUE(named.Err.startsWith("Verifying device...\n")) << named.Err.toStdString();
}

TEST_F(CliTest, ALockedMonitorIsNotProgrammed)
{
    // The monitor is of the type Van is for, so the run cannot end earlier with the type mismatch
    // and its code 2.
    BusOn(1).AddMonitor(2, 33, 103).Update([](zelsim::TMonitorState& S) {
        S.StatusWord |= zelsim::StatusInstallerLockBit;
    });
    StartAll();
    const TCliRun run = Run({"program", "--preset", "Van", "--wait", "60"});
    EXPECT_EQ(run.Exit, 5) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains("the device at COM1:2 is locked and cannot be programmed; quarnel-cli unlock turns "
                                 "its lock off"))
        << run.Err.toStdString();
}

TEST_F(CliTest, ThePasswordComesFromStandardInputOrTheEnvironmentAndIsNeverShown)
{
    // The reference is kept to look at the monitor between runs. The order of the runs matters:
    // the first locks it and the second unlocks it with the same password.
    zelsim::TSimMonitor& monitor = BusOn(1).AddMonitor(1, 34, 103);
    StartAll();
    const TCliRun fromEnvironment = Run({"program", "--preset", "Boat", "--lock", "--wait", "60"}, {}, "Secret7");
    EXPECT_EQ(fromEnvironment.Exit, 0) << fromEnvironment.Err.toStdString();
    // The monitor holds a code computed from the password, so the expected value is computed the
    // same way.
    EXPECT_EQ(monitor.State().LockCode, InstallerLockCode("Secret7"));
    // The newline only ends the input; if it counted as part of the password, the code would not
    // match the one set above.
    const TCliRun fromInput = Run({"unlock", "--wait", "60"}, "Secret7\n");
    EXPECT_EQ(fromInput.Exit, 0) << fromInput.Err.toStdString();
    for (const TCliRun* run : {&fromInput, &fromEnvironment}) {
        EXPECT_FALSE(run->Out.contains("Secret7"));
        EXPECT_FALSE(run->Err.contains("Secret7"));
    }
    // The monitor is already unlocked by now, but a missing password is still bad usage.
    const TCliRun none = Run({"unlock", "--wait", "60"});
    EXPECT_EQ(none.Exit, 2);
    EXPECT_TRUE(none.Err.contains("no password: give it on standard input or in QUARNEL_LOCK_PASSWORD"))
        << none.Err.toStdString();
}

TEST_F(CliTest, ProgressGoesToStandardErrorOnlyWhenItIsATerminal)
{
    BusOn(1).AddMonitor(1, 34, 103);
    StartAll();
    const TTerminalRun run =
        RunWithTerminal({"read", "--settings", Dir.path().toStdString(), "--device", "COM1:1", "--wait", "60"});
    // The terminal text is searched for parts, because how many progress steps appear between them
    // can vary.
    EXPECT_EQ(run.Exit, 0);
    EXPECT_NE(run.Terminal.find("Waiting for COM1:1..."), std::string::npos) << run.Terminal;
    EXPECT_NE(run.Terminal.find("Reading device 0%"), std::string::npos) << run.Terminal;
    EXPECT_NE(run.Terminal.find("read: COM1:1 Kalvex Pro"), std::string::npos) << run.Terminal;
    // Progress must stay out of standard output even when it is shown.
    EXPECT_EQ(run.Out.find("Waiting"), std::string::npos) << run.Out;

    // The same with standard error in a pipe: the message alone.
    const TCliRun piped = Run({"read", "--device", "COM1:1", "--wait", "60"});
    EXPECT_EQ(piped.Exit, 0);
    // Compared whole, so neither the waiting line nor a percentage can slip in.
    EXPECT_EQ(piped.Err, "Reading device...\nDevice read successfully!\n");
}

} // namespace
