/*
 * Runs one quarnel-cli command: the arguments are parsed in two passes, the files are located, and
 * the handler named in the subcommand table is called. The device commands open the ports, refresh
 * the device list until a device fits, and hand it to TCliOperations, whose callbacks bring log
 * lines, progress and records back here; the presets command works without the bus. Failures
 * travel as TCliFailure up to Run, which turns them into a message and an exit code. The order
 * matters: the handlers rely on the parser and the file places being ready, and the device list on
 * the links outliving it.
 */
#include "cli/Cli.h"

#include "app/FileLocations.h"
#include "app/PresetRecordText.h"
#include "app/PresetStore.h"
#include "cli/DeviceSelection.h"
#include "common/Common.h"
#include "common/SettingsFile.h"
#include "common/Windows1252.h"
#include "devices/DeviceList.h"
#include "families/FamilyRegistry.h"
#include "link/ZelLinkCOM.h"
#include "link/ZelLinkUSB.h"
#include "platform/EventPump.h"
#include "platform/Secrets.h"
#include "setup/KalvexProVerify.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <csignal>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <optional>

namespace {

QString Str(const std::string& Text) { return QString::fromStdString(Text); }
std::string Std(const QString& Text) { return Text.toStdString(); }

// The value that tells a device's installer lock, on the devices that have one.
const char* const InstallerLockName = "STAT_INSTALLER_LOCK";
// A device list refreshes as often as this while the command waits.
constexpr int RefreshMs = 200;
// Without --device a command waits this long after the first monitor is
// ready, so that a second one on the bus (each speaks once a second) is
// heard before the first is taken for the only one.
constexpr int SettleMs = 1500;
// Each device on a bus speaks on its own every second or two: in this long
// every one has been heard.
constexpr qint64 HearMs = 3000;
// devices ends once every device heard is ready; a bus of four families
// at 2400 baud takes some 15 s.
constexpr double DefaultListWaitS = 30;
// Taken by read, verify, unlock and a single program when --wait is not given. The --each loop
// does not use it: it passes a negative wait and so waits without end.
constexpr double DefaultSelectWaitS = 10;
// Far above any password typed; a line longer than this is no password.
constexpr size_t MaxPasswordBytes = 1024;

// Printed by --help without a command. It is plain text beside the Subcommands table, not made
// from it, so a new or renamed command has to be entered in both places.
const char* const CommandsHelp =
    "Commands:\n"
    "  ports                  the COM ports and kits, each with its device and\n"
    "                         whether it opens\n"
    "  devices                the devices on the bus\n"
    "  presets list|show NAME the presets, or one preset's settings\n"
    "  presets export [NAME]  the presets (or one) as text; --output FILE\n"
    "  presets import FILE    presets from a text; --replace replaces those\n"
    "                         of names already stored\n"
    "  read                   the monitor's settings; --format preset as a\n"
    "                         preset's text\n"
    "  verify --preset NAME   the differences between the monitor and a preset\n"
    "  program --preset NAME  programs the monitor with a preset\n"
    "  unlock                 turns the monitor's installer lock off\n"
    "\n"
    "quarnel-cli COMMAND --help tells more about each.\n"
    "\n"
    "Settings: Quarnel.ini (the port map, the device names) and Presets.qr are\n"
    "read from the folder --settings DIR gives, else from beside the program\n"
    "when a Quarnel.ini is there, else from the user's folders\n"
    "($XDG_CONFIG_HOME/quarnel, $XDG_DATA_HOME/quarnel; production records in\n"
    "$XDG_STATE_HOME/quarnel), as the window keeps them.\n"
    "\n"
    "A device is chosen with --device SEL: a port (COM1, or a kit's serial\n"
    "number) with an optional bus address (COM1:17). Without it, the one\n"
    "monitor on the bus; more than one is a usage error.\n"
    "\n"
    "The lock password (program --lock, unlock) is read from the environment\n"
    "variable QUARNEL_LOCK_PASSWORD when set, else from standard input; never\n"
    "from the command line.\n"
    "\n"
    "--json prints one JSON object per result line.\n";

// The exit codes, as quarnel-cli --help explains them and each command's
// --help names them.
struct TExitCodeText {
    TExitCode Code;
    // CommandHelp splits this at its spaces and flows it into one wrapped sentence, so it needs no
    // line breaks of its own.
    const char* Short;
    const char* Long; // lines of --help, after the code
};

// The order here is the order both help texts print, and CommandHelp puts the full stop after
// whichever entry stands last.
const TExitCodeText ExitCodeTexts[] = {
    {ExitSuccess, "success", "success"},
    {ExitMismatch, "verify mismatch", "verify found differences"},
    {ExitUsage, "bad usage or no preset file",
        "bad usage (options, unknown preset, preset of another device type,\n"
        "a preset text with errors, a preset name already stored, an output\n"
        "that is a folder, a FIFO no one reads or one of the program's files),\n"
        "or no preset file"},
    {ExitNoDevice, "no device or port",
        "no device or port: none heard, the one named not ready within --wait,\n"
        "or its port held by another program"},
    {ExitFailed, "device refused or failed", "the device refused, or the step failed"},
    {ExitLocked, "device locked or wrong password", "the device is locked, or the password was wrong"},
};

// What each subcommand takes beyond --settings, --json and --help.
enum TOptionBit : unsigned {
    // Each value is a single bit, so that a table row can join several: verify has OptDevice,
    // OptWait and OptPreset, 1 + 2 + 4 = 7. AddOptions and PrepareRequest test the bits one by
    // one.
    OptDevice = 1,
    OptWait = 2,
    OptPreset = 4,
    OptFormat = 8,
    OptProgram = 16, // --clear-history, --lock, --verify, --each
    OptName = 32,
    OptOutput = 64,
    OptReplace = 128,
};

// Named ahead because TSubcommand points at members of TCli, while TCli in turn keeps a pointer to
// a TSubcommand.
class TCli;

// One row of the Subcommands table. Options decides which options the command's parser knows at
// all: one whose bit is missing is refused by the parser as unknown, and code shared by several
// commands must test the bit before it asks for the option.
struct TSubcommand {
    const char* Name;
    const char* Arguments; // shown after the name in the usage line
    const char* Description;
    unsigned Options;
    // The handler; what it returns becomes the program's exit code.
    int (TCli::*Run)();
};

// The failure that ends a command: its exit code and message.
struct TCliFailure {
    int ExitCode;
    // Printed after "quarnel-cli: " on standard error and, with --json, also given as "error" in
    // an object on standard output.
    std::string Message;
    std::string Cause = {}; // a device step's cause, after Message
};

// Serves a single command line: Command, Parser, Files and Models are filled once on the way
// through Run and are not reset for a second one.
class TCli {
public:
    TCli(const QStringList& Arguments, TCliOperations& Operations, TSecret Password)
        : Args(Arguments), Operations(Operations), EnvironmentPassword(std::move(Password))
    {
        // The callbacks capture this object, so they hold only as long as it lives. A step reports
        // through them while it runs, before its outcome comes back to RunOn.
        Operations.OnLog = [this](const std::string& Text, int Level) { Log(Text, Level); };
        Operations.OnProgress = [this](const std::string& Step, double Fraction) {
            // The whole done is said by the step's last log line, which
            // comes first; a share already shown is not shown again.
            const std::string line = Step + " " + std::to_string(static_cast<int>(Fraction * 100 + 0.5)) + "%";
            // Shares are rounded to whole per cent: 0.251 and 0.254 both give 25%, and the second
            // is dropped. The step's name is part of the line compared, so another step at 25% is
            // still shown.
            if (Fraction >= 1 || line == LastProgress)
                return;
            LastProgress = line;
            Progress(line);
        };
        Operations.OnRecord = [this](const TProductionRecord& Record) { WriteRecord(Record); };
    }
    int Run();

    // The handlers of the Subcommands table. Run calls one after the options are parsed and the
    // file places are known; it returns an exit code or leaves by a TCliFailure.
    int Ports();
    int Devices();
    int Presets();
    int Read();
    int Verify();
    int Program();
    int Unlock();

private:
    // Output.
    void Result(const QJsonObject& Json, const std::string& Text);
    int Fail(const TCliFailure& Failure);
    void Warn(const std::string& Message);
    void Progress(const std::string& Message);
    // A step's log line: on standard error, or with --json a JSON line.
    void Log(const std::string& Text, int Level);
    // Appends a Program's or Verify's record to the day's production record
    // in the settings folder, unless the settings file turns it off; a record
    // that cannot be written is said as an error.
    void WriteRecord(const TProductionRecord& Record);

    // Parsing.
    void AddOptions(QCommandLineParser& Parser, unsigned Options);
    int CommandHelp(const TSubcommand& Command);
    double WaitSeconds(double Default) const;

    // Settings and presets.
    // Where the files are: --settings DIR, else beside the program, else the
    // user's folders (made and seeded before the command runs).
    QString SettingsFile() const { return Files.Settings; }
    QString PresetsFile() const { return Files.Presets; }
    // LocateFiles fills this in Run just before the handler is called; help, version and parse
    // errors end earlier and do not need it.
    TFilePlaces Files; // found once the options are read
    void LoadSupportedDevices();
    std::string ModelOf(int32_t DeviceType) const;
    // The types that hold a preset of this name (-1: an untyped one).
    std::vector<int32_t> PresetTypes(TPresetStore& Store, const std::string& Name) const;
    // "Kalvex Pro", "type 5" or "no device type", for the operator.
    std::string TypeText(int32_t DeviceType) const;
    int ExportPresets(TPresetStore& Store, const QStringList& Words);
    int ImportPresets(TPresetStore& Store, const QString& FileName);
    // The name a preset read from Device takes: --name, else the name the
    // device gives itself, else its model and place.
    std::string ReadPresetName(const TDevice& Device) const;

    // The bus.
    void OpenBus(const std::optional<TDeviceSelector>& Selector);
    void Refresh();
    // The devices a command may choose from; Indices, when given, receives
    // the position in the list of each.
    std::vector<TFoundDevice> FoundDevices(std::vector<int>* Indices = nullptr);
    std::optional<bool> LockState(TDevice& Device);
    // Why a port that could not be opened stays closed: who holds a busy
    // serial port ("COM1 is held by Quarnel, process 4711"), else Message.
    std::string ClosedPortText(const std::string& Port, const std::string& Message) const;
    // The ports that could not be opened and are still closed, each with
    // why, after Nothing ("no device found"): what a command that found
    // nothing ends with.
    std::string NothingFound(const std::string& Nothing) const;
    // The device the command works on; raises TCliFailure.
    TDevice& SelectDevice(const std::optional<TDeviceSelector>& Selector, double WaitS);
    // The device Selector names once it is ready, on a bus already open,
    // within WaitS seconds (below 0: for as long as it takes); null as soon
    // as Stop says so. Raises TCliFailure when none or more than one fits.
    TDevice* AwaitDevice(const std::optional<TDeviceSelector>& Selector, double WaitS, const std::function<bool()>& Stop);
    std::optional<TDeviceSelector> Selector();

    // The device steps.
    using TStep = TCliOutcome (TCliOperations::*)(const TCliRequest&);
    int RunStep(TStep Step, bool NeedsPreset, bool NeedsPassword);
    // The request of the options given, checked before any device is sought.
    TCliRequest PrepareRequest(bool NeedsPreset, bool NeedsPassword);
    // Step on Device, its findings as results; a failure raises TCliFailure.
    // Unit: its number in the production loop, 0 outside it.
    int RunOn(TDevice& Device, TStep Step, TCliRequest Request, bool NeedsPreset, int Unit = 0);
    // program --each: one monitor after another until SIGINT.
    int ProgramEach();
    // The code of the lock password; the password is wiped once it is taken.
    int32_t ReadLockCode();

    // The whole command line with the program's name first, as QCommandLineParser::parse expects
    // it. Run parses it twice.
    QStringList Args;
    TCliOperations& Operations;
    TSecret EnvironmentPassword; // taken from the environment at start, until used
    // The chosen command's parser. Run reads the command's name with another, local one, so this
    // one meets the arguments only once it knows the command's options.
    QCommandLineParser Parser;
    // Points into the static Subcommands table, so nothing owns or frees it; null until Run has
    // matched the name.
    const TSubcommand* Command = nullptr;
    bool Json = false;
    bool PresetFormat = false; // read --format preset
    // Decides whether Progress prints. It is asked once, at construction, so a standard error sent
    // to a file or pipe gets warnings and log lines but no waiting messages or percentages.
    bool ErrIsTerminal = ::isatty(STDERR_FILENO) != 0;
    std::string LastProgress;
    std::map<int32_t, std::string> Models; // type code -> the settings file's name
    std::set<uint64_t> Finished;           // the devices the production loop is done with
    std::map<std::string, std::string> PortFailures; // port -> the last error of opening it

    // OpenBus creates all three; for ports and presets they stay null, which is why Run tests List
    // before closing. List keeps plain pointers to both links, and members are destroyed in
    // reverse order, so moving List above them would leave it with dangling pointers during
    // destruction.
    std::unique_ptr<TZelLinkCOM> Com;
    std::unique_ptr<TZelLinkUSB> Usb;
    std::unique_ptr<TDeviceList> List; // after the links: goes first
};

// Run compares the first positional argument with each Name exactly. The descriptions are what
// COMMAND --help shows, so a change in a command's waits or exit codes has to be carried over into
// them.
const TSubcommand Subcommands[] = {
    {"ports", "", "Lists the COM ports and USB interface kits, each with its device and whether it opens.", 0,
        &TCli::Ports},
    {"devices", "", "Lists the devices heard on the bus in port and address order: port, address, type, model, "
                    "version and lock state. It listens for 3 s, and then until every device heard has finished its "
                    "identification, for --wait seconds at most (default 30); a device that has not by then is listed "
                    "with what it lacks on standard error. Exit 3 when none is heard.",
        OptDevice | OptWait, &TCli::Devices},
    {"presets", "list|show NAME|export [NAME]|import FILE",
        "Lists the presets, or shows one preset's settings as the editor shows them. export writes every preset, or "
        "those of one name, as text (to standard output, or to --output FILE); import stores the presets of such a "
        "text, and stores nothing when any line of it is wrong (each error is given with its line and setting) or "
        "when it names a preset already stored, unless --replace.",
        OptOutput | OptReplace, &TCli::Presets},
    {"read", "", "Reads the monitor's settings and shows them in units as the editor shows them. With --format preset "
                 "they are written as a preset's text, which presets import takes; the preset is named by --name, "
                 "else by the name the device gives itself, else by its model and place (\"Kalvex Pro COM1:1\").",
        OptDevice | OptWait | OptFormat | OptName, &TCli::Read},
    {"verify", "", "Compares the monitor's settings with a preset: every difference; exit 0 when equal, 1 when not.",
        OptDevice | OptWait | OptPreset, &TCli::Verify},
    {"program", "", "Programs the monitor with a preset, as the window's Program does. With --each, the production "
                    "loop: waits for a monitor, programs it, reports it, waits for it to be unplugged and takes the "
                    "next; a failed unit is reported and the loop goes on. Ctrl-C (SIGINT) ends the loop once the "
                    "monitor being programmed is finished. Exit 0 when every unit succeeded, else the code of the "
                    "last failure.",
        OptDevice | OptWait | OptPreset | OptProgram, &TCli::Program},
    {"unlock", "", "Turns the monitor's installer lock off with its password (from standard input or "
                   "QUARNEL_LOCK_PASSWORD). A wrong password exits 5.",
        OptDevice | OptWait, &TCli::Unlock},
};

// ---------------------------------------------------------------------------
// Output

void WriteLine(FILE* Stream, const std::string& Line)
{
    // Written by length rather than as a C string, so a zero byte inside does not cut the line.
    // The flush lets a script on the other end of a pipe see each result as it comes, and keeps
    // the order between standard output and standard error.
    std::fwrite(Line.data(), 1, Line.size(), Stream);
    std::fputc('\n', Stream);
    std::fflush(Stream);
}

// A line of text for a person. Names, keys and device texts in it are
// escaped where they are put in; whatever text from outside was not, a
// terminal still gets no control character from it but the line breaks and
// tabs the program lays out.
void WriteText(FILE* Stream, const std::string& Line) { WriteLine(Stream, EscapeControls(Line, "\n\t")); }

// One result goes out in one of two forms, never both. Callers escape names and device texts
// before they join them into Text, since tabs and line breaks pass through WriteText; the JSON
// writer does its own escaping. A caller that has already written its text elsewhere passes an
// empty Text with --json only.
void TCli::Result(const QJsonObject& Object, const std::string& Text)
{
    if (Json)
        WriteLine(stdout, QJsonDocument(Object).toJson(QJsonDocument::Compact).toStdString());
    else
        WriteText(stdout, Text);
}

// A failure's message, then its cause where one is known.
std::string FailureText(const TCliFailure& Failure)
{
    return Failure.Cause.empty() ? Failure.Message : Failure.Message + " " + Failure.Cause;
}

// Ends a command: returns the exit code so that callers can write return Fail(...). With --json
// the failure is said twice, for a person on standard error and as an object on standard output,
// where the cause is a key of its own instead of being run on after the message.
int TCli::Fail(const TCliFailure& Failure)
{
    WriteText(stderr, "quarnel-cli: " + FailureText(Failure));
    if (Json) {
        QJsonObject json{{"error", Str(Failure.Message)}, {"exitCode", Failure.ExitCode}};
        if (!Failure.Cause.empty())
            json["cause"] = Str(Failure.Cause);
        WriteLine(stdout, QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString());
    }
    return Failure.ExitCode;
}

// For trouble the command survives: the exit code is not touched.
void TCli::Warn(const std::string& Message) { WriteText(stderr, "quarnel-cli: " + Message); }

// The text is escaped here without leaving out line breaks, which WriteText by itself would let
// through, so one log entry stays one line. Level reaches the reader only in the JSON form.
void TCli::Log(const std::string& Text, int Level)
{
    if (Json)
        WriteLine(stdout, QJsonDocument(QJsonObject{{"log", Str(Text)}, {"level", Level}})
                              .toJson(QJsonDocument::Compact)
                              .toStdString());
    else
        WriteText(stderr, EscapeControls(Text));
}

// Gives the form --device accepts, COM1:17 for address 17 on COM1, so that a place copied from a
// message can be used as a selector.
std::string PlaceOf(const TDevice& Device) { return Device.PortID + ":" + std::to_string(Device.Address); }

// Goes to standard error even with --json, so standard output holds nothing but results and log
// objects.
void TCli::Progress(const std::string& Message)
{
    if (ErrIsTerminal)
        WriteText(stderr, Message);
}

// ---------------------------------------------------------------------------
// Parsing

// Qt's own help option adds --help-all, for options this program does not take.
const QCommandLineOption HelpOption(QStringList{"h", "help"}, "Displays this help.");
// The same option objects are given to the parser and later to isSet and value, so an option's
// spelling stands in one place. Help and version are the exceptions: Run asks for them by name.
const QCommandLineOption SettingsOption(QStringLiteral("settings"), "Read Quarnel.ini and Presets.qr from DIR.", "DIR");
const QCommandLineOption JsonOption(QStringLiteral("json"), "One JSON object per result line.");
const QCommandLineOption DeviceOption(QStringLiteral("device"), "The device: COM1 or a kit's serial number, optionally :ADDR.", "SEL");
const QCommandLineOption WaitOption(QStringLiteral("wait"), "Wait S seconds for the devices.", "S");
const QCommandLineOption PresetOption(QStringLiteral("preset"), "The preset of that name.", "NAME");
const QCommandLineOption FormatOption(QStringLiteral("format"), "text (default) or preset.", "text|preset");
const QCommandLineOption ClearHistoryOption(QStringLiteral("clear-history"), "Clear the monitor's history after programming.");
const QCommandLineOption LockOption(QStringLiteral("lock"), "Turn the installer lock on after programming (password from "
                                              "standard input or QUARNEL_LOCK_PASSWORD).");
const QCommandLineOption VerifyOption(QStringLiteral("verify"), "Verify after programming.");
const QCommandLineOption NameOption(QStringLiteral("name"), "With --format preset: the preset's name.", "NAME");
const QCommandLineOption OutputOption(QStringLiteral("output"), "export: write the text to FILE.", "FILE");
const QCommandLineOption ReplaceOption(QStringLiteral("replace"), "import: replace presets of names already stored.");
const QCommandLineOption EachOption(QStringLiteral("each"), "Program every monitor that connects, one after another, until SIGINT.");

// Called for both parsers: with 0 for the one that finds the command, and with the command's own
// bits for the second. Settings and JSON belong to both, so they may stand before or after the
// command's name.
void TCli::AddOptions(QCommandLineParser& P, unsigned Options)
{
    // Makes -settings DIR mean the same as --settings DIR; by default Qt would take the word apart
    // into single-letter options.
    P.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    P.addOption(HelpOption);
    P.addVersionOption();
    P.addOption(SettingsOption);
    P.addOption(JsonOption);
    if (Options & OptDevice)
        P.addOption(DeviceOption);
    if (Options & OptWait)
        P.addOption(WaitOption);
    if (Options & OptPreset)
        P.addOption(PresetOption);
    if (Options & OptFormat)
        P.addOption(FormatOption);
    // One bit brings in all four, since program is the only command that takes them.
    if (Options & OptProgram)
        P.addOptions({ClearHistoryOption, LockOption, VerifyOption, EachOption});
    if (Options & OptName)
        P.addOption(NameOption);
    if (Options & OptOutput)
        P.addOption(OutputOption);
    if (Options & OptReplace)
        P.addOption(ReplaceOption);
}

// Takes the parser's own help text, puts a usage line of ours in place of its first line, cuts the
// arguments section and adds the exit codes in short form.
int TCli::CommandHelp(const TSubcommand& C)
{
    // The parser's usage line names the program by its path and the command
    // as an argument: ours names both as a user types them.
    QString help = Parser.helpText();
    // Everything from the first line break on is kept, so only the parser's usage line is
    // replaced. For presets the result begins "Usage: quarnel-cli presets [options] list|show
    // NAME|export [NAME]|import FILE".
    help = "Usage: quarnel-cli " + QString(C.Name) + " [options]" + (*C.Arguments ? QString(" ") + C.Arguments : QString()) +
           help.mid(help.indexOf('\n'));
    // The section would list the command's own name as an argument, because Run adds it to the
    // parser as one. The dot matches line breaks here, so the cut runs to the end of the text.
    help.replace(QRegularExpression("\nArguments:\n.*$", QRegularExpression::DotMatchesEverythingOption), "\n");
    std::fputs(help.toStdString().c_str(), stdout);
    // The short names, wrapped as the parser wraps its own lines.
    QStringList words{"Exit", "codes:"};
    // The texts are split into single words, so a line may break between a code and its meaning.
    // Each entry ends in a comma except the last, which gets the full stop.
    for (const TExitCodeText& e : ExitCodeTexts)
        words += (QString::number(e.Code) + " " + e.Short + (&e == std::end(ExitCodeTexts) - 1 ? "." : ",")).split(' ');
    words += QString("quarnel-cli --help tells more.").split(' ');
    QString line;
    std::string text = "\n";
    for (const QString& word : words) {
        // Lines hold at most 79 characters, the joining space included: after 72 characters a word
        // of 6 still fits (72 + 1 + 6 = 79), while one of 7 starts the next line.
        if (!line.isEmpty() && line.size() + 1 + word.size() > 79) {
            text += Std(line) + "\n";
            line.clear();
        }
        line += (line.isEmpty() ? "" : " ") + word;
    }
    WriteLine(stdout, text + Std(line));
    return ExitSuccess;
}

// The default belongs to the caller, as listing devices waits longer than choosing one. Fractions
// are taken, with a decimal point whatever the locale, so 0.5 means 500 ms. With 0 the bus is
// still looked at once, since RefreshUntil tests its condition before its deadline.
double TCli::WaitSeconds(double Default) const
{
    if (!Parser.isSet(WaitOption))
        return Default;
    bool ok = false;
    const double s = Parser.value(WaitOption).toDouble(&ok);
    // Text that is no number, a negative number and anything above 86400 end in a usage error that
    // quotes what was typed.
    if (!ok || s < 0 || s > 86400)
        throw TCliFailure{ExitUsage, "--wait: \"" + Std(Parser.value(WaitOption)) + "\" is no number of seconds"};
    return s;
}

// The parser's message without its full stop, to go on with more.
std::string ParseError(const QCommandLineParser& P)
{
    std::string text = Std(P.errorText());
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

// Settles the command, its options, the output form and the file places in that order, and only
// then calls the handler. Failures from the handler are turned into a printed message and an exit
// code at the end.
int TCli::Run()
{
    // First the command: everything after it is its own.
    QCommandLineParser global;
    AddOptions(global, 0);
    // Stops option parsing at the first plain word, so the command's own options are no error
    // here. In --json read --format preset this parser sees --json and then three plain words, of
    // which the first is the command.
    global.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    global.addPositionalArgument("command", "The command.");
    // A raw look at the words, made before parsing, so that even a command line that cannot be
    // parsed is answered in JSON when --json stands in it.
    Json = Args.contains("--json");
    if (!global.parse(Args))
        return Fail({ExitUsage, ParseError(global) + "; see quarnel-cli --help"});
    // Without a command only version and help mean something; when both are given, version wins.
    if (global.positionalArguments().isEmpty()) {
        if (global.isSet("version")) {
            WriteLine(stdout, "quarnel-cli " + Std(QCoreApplication::applicationVersion()));
            return ExitSuccess;
        }
        if (global.isSet("help")) {
            WriteLine(stdout, "Usage: quarnel-cli [--settings DIR] [--json] COMMAND [options]\n\n"
                              "Programs, reads and verifies battery monitors on the bus, for scripts and test rigs.\n");
            std::fputs(CommandsHelp, stdout);
            std::fputs("\nExit codes:\n", stdout);
            for (const TExitCodeText& e : ExitCodeTexts) {
                // Five spaces bring the further lines of a description under its first one, which
                // stands after two spaces, a one-digit code and two more spaces.
                QString text = QString(e.Long).replace("\n", "\n     ");
                WriteLine(stdout, "  " + std::to_string(e.Code) + "  " + Std(text));
            }
            return ExitSuccess;
        }
        return Fail({ExitUsage, "no command given; see quarnel-cli --help"});
    }
    const QString name = global.positionalArguments().front();
    for (const TSubcommand& c : Subcommands)
        if (name == c.Name)
            Command = &c;
    if (!Command) {
        // The names come from the table, so the message keeps up with it.
        std::string names;
        for (const TSubcommand& c : Subcommands)
            names += (names.empty() ? "" : ", ") + std::string(c.Name);
        return Fail({ExitUsage, "unknown command \"" + Std(name) + "\"; the commands are " + names});
    }

    // The second pass reads all of Args again, now with the command's options known. An option
    // before the command's name is therefore read here too, and one the command does not take is
    // refused with a pointer to its own help.
    AddOptions(Parser, Command->Options);
    Parser.setApplicationDescription(Command->Description);
    Parser.addPositionalArgument(Command->Name, "");
    const std::string see = "; see quarnel-cli " + std::string(Command->Name) + " --help";
    if (!Parser.parse(Args))
        return Fail({ExitUsage, ParseError(Parser) + see});
    // Answered before the settings folder is checked or any place is prepared, so a command's help
    // works without either.
    if (Parser.isSet("help"))
        return CommandHelp(*Command);
    if (Parser.isSet("version")) {
        WriteLine(stdout, "quarnel-cli " + Std(QCoreApplication::applicationVersion()));
        return ExitSuccess;
    }
    // Replaces the raw look from above with the parser's answer, so that a --json which is only
    // the value of another option does not count.
    Json = Parser.isSet(JsonOption);
    try {
        // A mistyped folder ends here, before anything is located or prepared in it.
        if (Parser.isSet(SettingsOption) && !QFileInfo(Parser.value(SettingsOption)).isDir())
            throw TCliFailure{ExitUsage, "--settings: \"" + Std(Parser.value(SettingsOption)) + "\" is no folder"};
        Files = LocateFiles(
            ProcessFilePlaceInputs(Parser.isSet(SettingsOption) ? Parser.value(SettingsOption) : QString()));
        // A place that could not be prepared is only warned about. The command goes on and fails
        // by itself if it needs that file.
        for (const std::string& failure : PrepareFilePlaces(Files))
            Warn(failure);
        // The presets command reads its own words; the others take none.
        if (std::string(Command->Name) != "presets" && Parser.positionalArguments().size() > 1)
            throw TCliFailure{ExitUsage, "unexpected argument \"" + Std(Parser.positionalArguments()[1]) + "\"" + see};
        const int code = (this->*Command->Run)();
        // List exists only when the handler went through OpenBus.
        if (List)
            List->ClosePorts();
        return code;
    } catch (const TCliFailure& f) {
        // Keeps the exit code and the cause the failure was raised with; an exception of another
        // kind, caught below, becomes ExitFailed with its own text.
        return Fail(f);
    } catch (const std::exception& e) {
        return Fail({ExitFailed, e.what()});
    }
}

// ---------------------------------------------------------------------------
// Settings and presets

void TCli::WriteRecord(const TProductionRecord& Record)
{
    bool enabled = true; // a settings file that cannot be read keeps the record on
    try {
        enabled = ProductionRecordEnabledInFile(Std(SettingsFile()));
    } catch (const std::exception&) {
    }
    if (!enabled)
        return;
    // A record that cannot be appended is logged at level 3 and does not change the exit code: the
    // step on the device has been done by then, and its own outcome is what counts.
    const std::string error = TProductionRecordFile(Files.RecordsFolder()).Append(Record);
    if (!error.empty())
        Log("Error writing the production record! " + error, 3);
}

// Fills Models from the settings file and refuses one that cannot be read or has neither section
// it looks for. OpenBus lets that failure end the command; Presets ignores it and goes on without
// model names.
void TCli::LoadSupportedDevices()
{
    TSettingsLines supported;
    // Both flags tell whether the section was there, which an empty list of lines could not: a
    // section without entries is still a sign of the right file.
    bool application = false;
    bool devices = false;
    try {
        LoadSettingsSection(Std(SettingsFile()), "Application", &application);
        supported = LoadSettingsSection(Std(SettingsFile()), "Supported Devices", &devices);
    } catch (const ESettingsFileError& e) {
        // A file that is there says what is wrong with it; one that is not
        // was perhaps looked for in the wrong folder.
        if (QFileInfo(SettingsFile()).isFile())
            throw TCliFailure{ExitUsage, e.what()};
        throw TCliFailure{ExitUsage, "the settings file " + Std(SettingsFile()) + " cannot be read; give its folder "
                                     "with --settings DIR"};
    }
    // Without either section it is some other file, or one cut short: its
    // port map is not there to keep the machine's other ports out.
    if (!application && !devices)
        throw TCliFailure{ExitUsage, "the settings file " + Std(SettingsFile()) + " has no [Application] or [Supported "
                                     "Devices] section: it was cut short or is another file. Put back the settings "
                                     "file that came with the program, or give its folder with --settings DIR"};
    // Each code is looked up under its own key, so "Device ID 5=Kalvex Pro" becomes Models[5].
    // Codes without an entry stay out of the map, and messages then say "type 5" instead.
    for (int code = 0; code <= 127; ++code) {
        const std::string model = SettingsValue(supported, "Device ID " + std::to_string(code));
        if (!model.empty())
            Models[code] = model;
    }
}

// Empty for a type the settings file does not name; callers test for that and show the number, or
// a question mark in the device list.
std::string TCli::ModelOf(int32_t DeviceType) const
{
    const auto it = Models.find(DeviceType);
    return it == Models.end() ? std::string() : it->second;
}

// The answer serves two purposes: an empty one means the name is unknown, and otherwise it lists
// the types for show and for the message about a preset that does not fit the device.
std::vector<int32_t> TCli::PresetTypes(TPresetStore& Store, const std::string& Name) const
{
    std::vector<int32_t> types;
    if (!QFileInfo::exists(Str(Store.FileName())))
        return types; // no preset file: no presets
    // An untyped preset turns up in the listing of more than one type. It is noted here and added
    // once at the end, so a name held for type 5 and also untyped gives 5 and then NoDeviceType.
    bool untyped = false;
    for (int32_t type : PresetDeviceTypes)
        for (const TPresetEntry& entry : Store.ListWithUntyped(type))
            if (entry.Name == Name) {
                if (!entry.Untyped)
                    types.push_back(type);
                untyped = untyped || entry.Untyped;
            }
    if (untyped)
        types.push_back(TPresetRecord::NoDeviceType);
    return types;
}

// Checks the verb, the number of words and the options that go with only one verb, all before the
// preset file is opened. An EPresetFileError while listing, showing or exporting becomes a usage
// error, as the file is the operator's to put right; import sorts its own.
int TCli::Presets()
{
    // The first positional argument is the command's name itself, so the verb is at 0 and its
    // argument at 1.
    const QStringList words = Parser.positionalArguments().mid(1);
    const std::string see = "; see quarnel-cli presets --help";
    const QString verb = words.isEmpty() ? QString() : words[0];
    if (verb != "list" && verb != "show" && verb != "export" && verb != "import")
        throw TCliFailure{ExitUsage, "presets: say list, show NAME, export [NAME] or import FILE" + see};
    // The counts include the verb: show and import need exactly 2 words, list exactly 1, and
    // export 1 or 2.
    if ((verb == "list" && words.size() != 1) || (verb == "show" && words.size() != 2) ||
        (verb == "export" && words.size() > 2) || (verb == "import" && words.size() != 2))
        throw TCliFailure{ExitUsage, verb == "list" ? "presets list takes no name" + see
                                     : verb == "show" ? "presets show takes one preset name" + see
                                     : verb == "export" ? "presets export takes at most one preset name" + see
                                                        : "presets import takes one file" + see};
    if (Parser.isSet(OutputOption) && verb != "export")
        throw TCliFailure{ExitUsage, "--output goes with presets export" + see};
    if (Parser.isSet(ReplaceOption) && verb != "import")
        throw TCliFailure{ExitUsage, "--replace goes with presets import" + see};
    try {
        LoadSupportedDevices();
    } catch (const TCliFailure&) {
        // The device names are a courtesy here; the presets stand alone.
    }
    TPresetStore store(Std(PresetsFile()));
    try {
        if (verb == "export")
            return ExportPresets(store, words);
        if (verb == "import")
            return ImportPresets(store, words[1]);
        const auto typeText = [this](int32_t Type) { return TypeText(Type); };
        // An untyped preset gets a JSON null, so that a script does not take the marker value for
        // a type code.
        const auto typeJson = [](int32_t Type) {
            return Type == TPresetRecord::NoDeviceType ? QJsonValue() : QJsonValue(Type);
        };
        if (words[0] == "list") {
            if (!QFileInfo::exists(PresetsFile()))
                throw TCliFailure{ExitUsage, "no preset file at " + Std(PresetsFile())};
            // Untyped presets come back under several types, so their names are gathered without
            // duplicates and printed once, after the typed ones.
            std::vector<std::string> untyped;
            for (int32_t type : PresetDeviceTypes)
                for (const TPresetEntry& entry : store.ListWithUntyped(type)) {
                    if (entry.Untyped) {
                        if (std::find(untyped.begin(), untyped.end(), entry.Name) == untyped.end())
                            untyped.push_back(entry.Name);
                        continue;
                    }
                    Result({{"name", Str(entry.Name)}, {"deviceType", type}, {"model", Str(ModelOf(type))}},
                        EscapeControls(entry.Name) + "\t" + EscapeControls(typeText(type)));
                }
            for (const std::string& name : untyped)
                Result({{"name", Str(name)}, {"deviceType", QJsonValue()}, {"model", ""}},
                    EscapeControls(name) + "\t" + typeText(TPresetRecord::NoDeviceType));
            return ExitSuccess;
        }
        const std::string name = Std(words[1]);
        const std::vector<int32_t> types = PresetTypes(store, name);
        if (types.empty())
            throw TCliFailure{ExitUsage, "unknown preset \"" + EscapeControls(name) + "\"; quarnel-cli presets list shows them"};
        // A name may be held for several types, and each gets a block of its own.
        for (int32_t type : types) {
            std::array<uint8_t, TPresetRecord::SetupSize> setup{};
            // An untyped record is found under any type that has no preset of its name.
            const int32_t asType = type == TPresetRecord::NoDeviceType ? PresetDeviceTypes[0] : type;
            // A record that no longer loads is passed over without a message, and the other types
            // are still shown.
            if (!store.Load(asType, name, setup))
                continue;
            // The heading is for the text form only; each JSON object carries the preset's name
            // and type itself, so a line can be read alone.
            if (!Json)
                WriteText(stdout, "Preset \"" + EscapeControls(name) + "\" (" + EscapeControls(typeText(type)) + ")");
            for (const TSettingShown& s : ShowSettings(TKalvexProSetupRecord::FromBytes(setup.data())))
                Result({{"preset", Str(name)}, {"deviceType", typeJson(type)}, {"name", Str(s.Name)},
                           {"setting", Str(s.Setting)}, {"value", Str(s.Value)}, {"code", static_cast<qint64>(s.Code)}},
                    "  " + s.Setting + ": " + s.Value);
        }
        return ExitSuccess;
    } catch (const EPresetFileError& e) {
        throw TCliFailure{ExitUsage, e.what()};
    }
}

std::string TCli::TypeText(int32_t Type) const
{
    return Type == TPresetRecord::NoDeviceType ? std::string("no device type")
                                               : (ModelOf(Type).empty() ? "type " + std::to_string(Type) : ModelOf(Type));
}

// Works on whole records rather than on the listings by type, so an untyped preset comes only once
// and needs no special care.
int TCli::ExportPresets(TPresetStore& Store, const QStringList& Words)
{
    if (!QFileInfo::exists(PresetsFile()))
        throw TCliFailure{ExitUsage, "no preset file at " + Std(PresetsFile())};
    std::vector<TPresetRecord> records = Store.Records();
    if (Words.size() == 2) {
        // Every record of the name: one per device type, and an untyped one.
        const std::string name = Std(Words[1]);
        // Stored names are Windows-1252 while the command line's are UTF-8. Without the conversion
        // a name with an accented letter would not be found.
        records.erase(std::remove_if(records.begin(), records.end(),
                          [&](const TPresetRecord& r) { return Windows1252ToUtf8(r.Name) != name; }),
            records.end());
        if (records.empty())
            throw TCliFailure{ExitUsage, "unknown preset \"" + EscapeControls(name) + "\"; quarnel-cli presets list shows them"};
    }
    const std::string text = PresetRecordsText(records);
    const std::string count = std::to_string(records.size()) + (records.size() == 1 ? " preset" : " presets");
    // Without --output the text goes out unescaped and with no line break added, so that
    // redirecting it into a file gives just what import reads. With --json it becomes one string
    // in an object, with the count beside it.
    if (!Parser.isSet(OutputOption)) {
        if (Json)
            Result({{"presets", static_cast<int>(records.size())}, {"text", Str(text)}}, "");
        else
            std::fwrite(text.data(), 1, text.size(), stdout);
        return ExitSuccess;
    }
    const QString output = Parser.value(OutputOption);
    // The program's own files are handed along so that the export cannot land on the settings, the
    // presets or the log.
    const TChosenFileWrite written =
        SavePresetText(Std(output), text, OwnFiles(Files.Settings, Files.Presets, Files.Log));
    // A refused target is the user's mistake and a usage error; a write that was tried and went
    // wrong is a failure.
    if (written.Outcome != TChosenFileWrite::Written)
        throw TCliFailure{written.Outcome == TChosenFileWrite::Refused ? ExitUsage : ExitFailed, written.Message};
    Result({{"result", "ok"}, {"presets", static_cast<int>(records.size())}, {"file", output}},
        "exported " + count + " to " + EscapeControls(Std(output)));
    return ExitSuccess;
}

// All or nothing: the text is read and checked in full before the store is touched, and the clash
// with stored names is settled inside the store's own import. Only after that is each record
// reported.
int TCli::ImportPresets(TPresetStore& Store, const QString& FileName)
{
    std::string content;
    if (const std::string error = LoadPresetText(Std(FileName), content); !error.empty())
        throw TCliFailure{ExitUsage, error};
    const std::string file = EscapeControls(Std(FileName));
    const TPresetRecordImport import = PresetRecordsOfText(content);
    // All the errors are shown before the command gives up, so a text can be mended in one go. In
    // JSON they are results on standard output, otherwise lines on standard error that begin with
    // the file's name.
    for (const TPresetTextError& e : import.Errors) {
        if (Json)
            Result({{"file", FileName}, {"line", static_cast<int>(e.Line)}, {"setting", Str(e.Setting)},
                       {"message", Str(e.Message)}},
                "");
        else
            WriteText(stderr, file + ": " + EscapeControls(e.Text()));
    }
    if (!import.Ok())
        throw TCliFailure{ExitUsage, file + ": " + std::to_string(import.Errors.size()) +
                                         (import.Errors.size() == 1 ? " error" : " errors") + "; nothing was imported"};
    if (import.Records.empty())
        throw TCliFailure{ExitUsage, file + " holds no preset; nothing was imported"};
    // Import adds to a preset file that is there and does not start a new one.
    if (!QFileInfo::exists(PresetsFile()))
        throw TCliFailure{ExitUsage, "no preset file at " + Std(PresetsFile())};
    // The names are looked up as the import writes, so that a preset another
    // program stores meanwhile is not replaced without --replace.
    std::vector<std::string> existing;
    // Set once the store calls back with its records, so it tells the catch below whether an error
    // came before the stored presets were read or after.
    bool read = false;
    // Given to the store, which calls it with the records it holds. Raising TCliFailure is how it
    // stops the import: the catch below takes only EPresetFileError, so the refusal passes through
    // to Run.
    const auto refuseStored = [&](const std::vector<TPresetRecord>& Stored) {
        read = true;
        existing = import.NamesIn(Stored);
        // With --replace the clash is allowed, but the names are still kept for the report, which
        // says "replaced" for them and "imported" for the rest.
        if (existing.empty() || Parser.isSet(ReplaceOption))
            return;
        std::string names;
        for (const std::string& name : existing)
            names += (names.empty() ? "\"" : ", \"") + EscapeControls(name) + "\"";
        throw TCliFailure{ExitUsage, (existing.size() == 1 ? "the preset " + names + " is" : "the presets " + names + " are") +
                                         " stored already; nothing was imported; --replace replaces " +
                                         (existing.size() == 1 ? "it" : "them")};
    };
    try {
        Store.Import(import.Records, refuseStored);
    } catch (const EPresetFileError& e) {
        // A preset file that cannot be read is the operator's to mend, as
        // for every other command; one that cannot be written is a failure.
        throw TCliFailure{read ? ExitFailed : ExitUsage, e.what()};
    }
    const std::set<std::string> replacedNames(existing.begin(), existing.end());
    for (const TPresetRecord& r : import.Records) {
        const std::string name = Windows1252ToUtf8(r.Name);
        const bool replaced = replacedNames.count(name) != 0;
        Result({{"name", Str(name)}, {"deviceType", r.DeviceType == TPresetRecord::NoDeviceType ? QJsonValue()
                                                                                                 : QJsonValue(r.DeviceType)},
                   {"result", replaced ? "replaced" : "imported"}},
            std::string(replaced ? "replaced" : "imported") + " \"" + EscapeControls(name) + "\" (" +
                EscapeControls(TypeText(r.DeviceType)) + ")");
    }
    return ExitSuccess;
}

// ---------------------------------------------------------------------------
// Ports

int TCli::Ports()
{
    // Uses links of its own instead of OpenBus: each port is only opened and closed again, with no
    // device list and no waiting for monitors.
    TZelLinkCOM com(nullptr, DefaultSerialLinkOptions(Std(SettingsFile())));
    int listed = 0;
    // True when the port could be opened and closed again; otherwise Reason holds why. The text of
    // the open error's fault is preferred, and the exception's own text stands in when that is
    // empty.
    const auto tryOpen = [](TZelLink& Link, const std::string& Port, std::string& Reason) {
        try {
            Link.Open(Port);
            Link.Close(Port);
            return true;
        } catch (const EOpenCommError& e) {
            Reason = e.Fault().Text.empty() ? e.what() : e.Fault().Text;
        } catch (const std::exception& e) {
            Reason = e.what();
        }
        // Reached only after an exception. The port may still be open then, for instance when it
        // was the closing that failed, so it is closed before the next one is tried.
        if (Link.IsOpen(Port))
            Link.Close(Port);
        return false;
    };
    // Counts the line as well as printing it. A port that does not open is still a result, so the
    // command succeeds as long as it had anything to list.
    const auto report = [&](const std::string& Port, const std::string& Kind, const std::string& Device, bool Opens,
                            const std::string& Reason) {
        ++listed;
        QJsonObject json{{"port", Str(Port)}, {"kind", Str(Kind)}, {"device", Str(Device)}, {"opens", Opens}};
        if (!Opens)
            json["reason"] = Str(Reason);
        Result(json, EscapeControls(Port) + "\t" + EscapeControls(Device) + "\t" +
                         (Opens ? "opens" : "does not open: " + EscapeControls(Reason)));
    };
    for (int i = 0; i < com.PortCount(); ++i) {
        const std::string port = com.PortName(i);
        std::string reason;
        const bool opens = tryOpen(com, port, reason);
        report(port, "COM", com.DevicePath(port), opens, reason);
    }
    TZelLinkUSB usb;
    const int kits = usb.DeviceCount();
    // A negative count means the library is absent, which is different from 0 kits. The loop below
    // then runs no turn, and the COM ports already listed stand.
    if (kits < 0)
        Progress("USB interface kits: the D2XX library is not there; kits are not listed");
    for (int i = 0; i < kits; ++i) {
        const std::string serial = usb.SerialNumber(i);
        std::string reason;
        const bool opens = tryOpen(usb, serial, reason);
        report(serial, "USB", usb.Description(i), opens, reason);
    }
    if (listed == 0)
        return Fail({ExitNoDevice, "no COM port or USB interface kit found; the settings file " + Std(SettingsFile()) +
                                      " maps COMn=DEVICE"});
    return ExitSuccess;
}

// ---------------------------------------------------------------------------
// The bus

std::optional<TDeviceSelector> TCli::Selector()
{
    // No value means the user named no device, and the choice falls to the one monitor on the bus;
    // a selector that cannot be read is a usage error.
    if (!Parser.isSet(DeviceOption))
        return std::nullopt;
    std::string error;
    auto selector = ParseDeviceSelector(Std(Parser.value(DeviceOption)), error);
    if (!selector)
        throw TCliFailure{ExitUsage, error};
    return selector;
}

// Loads the model names, makes the links and the list, and opens the ports. The list must have its
// links, families and port names before the ports are opened. If the user named a port, a failure
// of that one ends the command, while failures of others are only warned about.
void TCli::OpenBus(const std::optional<TDeviceSelector>& Selector)
{
    LoadSupportedDevices();
    Com = std::make_unique<TZelLinkCOM>(nullptr, DefaultSerialLinkOptions(Std(SettingsFile())));
    Usb = std::make_unique<TZelLinkUSB>();
    List = std::make_unique<TDeviceList>();
    List->COMInterface = Com.get();
    List->USBInterface = Usb.get();
    List->Families = FamilyRegistry();
    // The list takes its types as text with a three-digit code: type 5 becomes "ID005=" followed
    // by the model.
    for (const auto& [type, model] : Models)
        List->SupportedIDs.push_back("ID" + ZeroPad(type, 3) + "=" + model);
    List->EnabledCOMPorts = "COM1,COM2,COM3,COM4,COM5,COM6,COM7,COM8,COM9,COM10";
    List->OnProgress = [this](const TProgress& P) { Operations.DeviceProgress(P); };
    if (Selector && KindOfPortID(Selector->Port) == TLocationKind::COM) {
        // Only the port named is opened: the others may belong to other programs.
        const std::string& port = Selector->Port;
        // A COM port the settings do not map is told apart from one that does not open, so that
        // the message can point to the ports command.
        bool exists = false;
        for (int i = 0; i < Com->PortCount(); ++i)
            exists = exists || Com->PortName(i) == port;
        if (!exists)
            throw TCliFailure{ExitNoDevice, port + ": no such port; quarnel-cli ports lists them"};
        List->EnabledCOMPorts = port;
    }
    List->OpenPortsKeepingErrors();
    for (const auto& error : List->TakeNewPortErrors()) {
        // Kept besides the warning, so that NothingFound can give it as the reason if no device
        // turns up in the end.
        PortFailures[error.PortID] = error.Message;
        if (Selector && error.PortID == Selector->Port)
            throw TCliFailure{ExitNoDevice, ClosedPortText(error.PortID, error.Message)};
        Warn(error.Message);
    }
}

// One turn of the device list, called over and over through RefreshUntil. The changed flag is not
// used, as each waiting command judges the list anew after every turn. Port errors that appear
// only now are recorded and warned about like those from the opening.
void TCli::Refresh()
{
    bool changed = false;
    List->Refresh(changed);
    for (const auto& error : List->TakeNewPortErrors()) {
        PortFailures[error.PortID] = error.Message;
        Warn(error.Message);
    }
}

std::string TCli::ClosedPortText(const std::string& Port, const std::string& Message) const
{
    if (!Com || KindOfPortID(Port) != TLocationKind::COM)
        return Message;
    const std::string path = Com->DevicePath(Port);
    // The port is probed at the moment of the message, not when the opening failed. If its holder
    // has let go of it meanwhile, the original error text is given instead.
    if (ProbeSerialPort(path).Kind != TPortOpenFailure::Busy)
        return Message;
    // Several holders are joined with "and", and one without a known name is given by its process
    // number alone. When none can be found the text says "another program".
    std::string holders;
    for (const TPortHolder& holder : PortHolders(path))
        holders += (holders.empty() ? "" : " and ") +
                   (holder.Name.empty() ? "process " + holder.Pid : holder.Name + ", process " + holder.Pid);
    return Port + " is held by " + (holders.empty() ? std::string("another program") : EscapeControls(holders));
}

std::string TCli::NothingFound(const std::string& Nothing) const
{
    std::string causes;
    for (const auto& [port, message] : PortFailures) {
        // Asks the link for the port's state now, so that a port which failed at first and was
        // opened later is not blamed. The kind of port decides which link is asked.
        const bool open = KindOfPortID(port) == TLocationKind::COM ? Com && Com->IsOpen(port) : Usb && Usb->IsOpen(port);
        if (!open)
            causes += (causes.empty() ? "" : "; ") + ClosedPortText(port, message);
    }
    return causes.empty() ? Nothing : Nothing + ": " + causes;
}

// Turns the live list into plain snapshots that ChooseDevice, ReadinessText and the messages work
// on. It is taken anew after each refresh, because the values in it do not follow the devices.
std::vector<TFoundDevice> TCli::FoundDevices(std::vector<int>* Indices)
{
    std::vector<TFoundDevice> found;
    for (int i = 0; i < List->Count(); ++i) {
        TDevice& d = List->Devices(i);
        // A unit of the loop that has gone is no candidate any more.
        if (Finished.count(d.Instance) != 0 && !d.Connected)
            continue;
        // Filled in step with the result, because skipped units make the two numberings differ:
        // with the unit at position 1 gone, three devices give two entries with the indices 0 and
        // 2.
        if (Indices)
            Indices->push_back(i);
        TFoundDevice f{d.PortID, d.Address, d.DeviceType, ModelOf(d.DeviceType), TakesPresets(d.DeviceType),
            d.Connected && d.Ready};
        f.Heard = d.Connected;
        f.Identified = d.Identified();
        // The counts of values and of those still missing are there for telling what a device
        // lacks. The lock's row also shows whether the device has a lock at all, before its value
        // has come.
        for (const TValueRow& row : d.ListValues()) {
            ++f.Values;
            f.ValuesMissing += row.Received ? 0 : 1;
            if (row.Name == InstallerLockName) {
                f.HasLock = true;
                f.LockKnown = row.Received;
            }
        }
        found.push_back(f);
    }
    return found;
}

// No value stands for two cases, a device without a lock and one whose lock value has not come
// yet. Devices tells them apart with HasLock, while RunOn takes both as not locked.
std::optional<bool> TCli::LockState(TDevice& Device)
{
    // Known once its value has come, whether or not the rest has.
    for (const TValueRow& row : Device.ListValues())
        if (row.Name == InstallerLockName && row.Received)
            return row.Parameter.Value > 0;
    return std::nullopt;
}

// Waits for Condition while refreshing; false when the deadline passed first.
bool RefreshUntil(const std::function<void()>& Refresh, const std::function<bool()>& Condition, QDeadlineTimer Deadline)
{
    // Each turn refreshes, then tests the condition, and only then looks at the deadline. So even
    // a deadline already past gives one full look, and a device that became ready in the last turn
    // is not missed.
    for (;;) {
        Refresh();
        if (Condition())
            return true;
        if (Deadline.hasExpired())
            return false;
        QDeadlineTimer next(RefreshMs);
        // Events are handled until the next refresh is due, in as many calls as that takes, since
        // a call may come back early. With 200 ms to the next refresh but 50 ms to the deadline,
        // 50 is asked for; never less than 1, so that a rest rounded down to 0 still lets events
        // in.
        while (!next.hasExpired() && !Deadline.hasExpired()) {
            // A deadline that never comes has no remaining time to take the least of.
            const qint64 left = Deadline.isForever() ? next.remainingTime()
                                                     : std::min(next.remainingTime(), Deadline.remainingTime());
            PumpEventsOnce(static_cast<uint32_t>(std::max<qint64>(1, left)));
        }
    }
}

// Opens the bus and waits for the device. AwaitDevice returns null only when its stop function
// says so, and none is given here, so the result can be dereferenced.
TDevice& TCli::SelectDevice(const std::optional<TDeviceSelector>& Selector, double WaitS)
{
    OpenBus(Selector);
    Progress("Waiting for " + (Selector ? SelectorText(*Selector) : std::string("a monitor")) + "...");
    return *AwaitDevice(Selector, WaitS, {});
}

// Takes a new snapshot and chooses anew after each refresh; the last choice made then decides
// between returning the device and the error to raise. The reference to the device comes from the
// list, so a caller that refreshes afterwards has to find it again by its instance.
TDevice* TCli::AwaitDevice(const std::optional<TDeviceSelector>& Selector, double WaitS, const std::function<bool()>& Stop)
{
    const QDeadlineTimer deadline =
        WaitS < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(static_cast<qint64>(WaitS * 1000));
    // Started when a monitor is first chosen without a selector, and not restarted after that.
    std::optional<QDeadlineTimer> settled;
    TDeviceChoice choice;
    std::vector<TFoundDevice> found; // the devices the choice was made among
    std::vector<int> indices;        // of those in the list
    RefreshUntil([this] { Refresh(); },
        [&] {
            if (Stop && Stop())
                return true;
            indices.clear();
            found = FoundDevices(&indices);
            choice = ChooseDevice(found, Selector);
            // More time cannot make a choice clearer once two devices fit, so the wait ends at
            // once.
            if (choice.Outcome == TDeviceChoice::TOutcome::Ambiguous)
                return true;
            if (choice.Outcome != TDeviceChoice::TOutcome::Chosen)
                return false;
            // A named device needs no settling time, as others on the bus do not compete with it.
            if (Selector)
                return true;
            // With a 10 s wait and the first monitor ready after 2 s, the choice is held open
            // until about 3.5 s; had it been ready only after 9.5 s, the deadline would end the
            // settling at 10 s.
            if (!settled)
                settled = QDeadlineTimer(SettleMs);
            return settled->hasExpired() || deadline.hasExpired();
        },
        deadline);
    // Asked again because the wait ends in the same way for a stop as for a choice. A stop that
    // comes along with a chosen device wins, so no new unit is begun.
    if (Stop && Stop())
        return nullptr;
    // Each device as it is, and what it lacks while it is not ready.
    const auto shown = [](const TFoundDevice& D) {
        const std::string lacks = ReadinessText(D);
        return FoundDeviceText(D) + (lacks.empty() ? "" : " (not ready: " + lacks + ")");
    };
    std::string list;
    for (const TFoundDevice& d : found)
        list += "\n  " + shown(d);
    if (choice.Outcome == TDeviceChoice::TOutcome::Ambiguous) {
        std::string which;
        for (int i : choice.Candidates)
            which += "\n  " + shown(found[static_cast<size_t>(i)]);
        throw TCliFailure{ExitUsage, (Selector ? SelectorText(*Selector) + " names more than one device"
                                               : std::string("more than one monitor found")) +
                                         "; choose one with --device:" + which};
    }
    // With a negative wait this text is not used: an endless wait ends only by a stop, an
    // ambiguous choice or a chosen device.
    const std::string within = " within " + QString::number(WaitS).toStdString() + " s";
    // Chosen also when the wait ended while it settled: it is ready.
    if (choice.Outcome == TDeviceChoice::TOutcome::Chosen)
        return &List->Devices(indices[static_cast<size_t>(choice.Index)]);
    // The one that fits is there, but not ready: what it lacks is the cause.
    if (choice.Candidates.size() == 1) {
        // More time is suggested only while the device is still heard, since waiting longer does
        // not help with one that has fallen silent.
        const TFoundDevice& d = found[static_cast<size_t>(choice.Candidates.front())];
        throw TCliFailure{ExitNoDevice, FoundDeviceText(d) + " is not ready" + within + ": " + ReadinessText(d) +
                                            (d.Heard ? "; --wait gives it longer" : "")};
    }
    // Gives the closed ports as possible causes and then the devices that were heard but did not
    // fit, each with what it lacks.
    throw TCliFailure{ExitNoDevice,
        NothingFound((Selector ? "no device at " + SelectorText(*Selector) : std::string("no monitor found")) + within) +
            (found.empty() ? "" : "; found:" + list)};
}

// Lists what was heard even when some of it never became ready: such a device gets its line with
// the gaps marked and a warning on standard error, and the exit code is still success. Only an
// empty list ends with ExitNoDevice.
int TCli::Devices()
{
    const auto selector = Selector();
    const double waitS = WaitSeconds(DefaultListWaitS);
    const auto waitMs = static_cast<qint64>(waitS * 1000);
    OpenBus(selector);
    Progress("Listening for the devices (" + QString::number(waitS).toStdString() + " s at most)...");
    // The devices the selector names, in port and address order, with
    // their places in the list.
    std::vector<std::pair<TFoundDevice, int>> listed;
    // Builds the list afresh each time. ChooseDevice is given one device at a time merely as a
    // test of whether the selector fits it: any candidate in its answer means it does, ready or
    // not.
    const auto collect = [&] {
        std::vector<int> indices;
        const std::vector<TFoundDevice> found = FoundDevices(&indices);
        listed.clear();
        for (size_t i = 0; i < found.size(); ++i)
            if (!selector || !ChooseDevice({found[i]}, selector).Candidates.empty())
                listed.emplace_back(found[i], indices[i]);
        std::stable_sort(listed.begin(), listed.end(),
            [](const auto& A, const auto& B) { return PlaceBefore(A.first, B.first); });
    };
    // Done once every device heard has its data in, after every device on
    // the bus has had time to speak (one named by its address as soon as
    // it is ready), or at the end of the wait.
    const QDeadlineTimer hearing(std::min<qint64>(HearMs, waitMs));
    RefreshUntil([this] { Refresh(); },
        [&] {
            collect();
            // A device that has fallen silent does not hold up the end, as it may never become
            // ready. An empty list counts as ready too, so a bus with nothing on it is given up
            // after 3 s and not after the full 30.
            const bool ready = std::all_of(
                listed.begin(), listed.end(), [](const auto& D) { return D.first.Ready || !D.first.Heard; });
            // A selector with an address can name one device only, so there is no one else to
            // listen for once it is there and ready. A selector with just a port still waits out
            // the hearing time.
            return ready && (hearing.hasExpired() || (selector && selector->Address && !listed.empty()));
        },
        QDeadlineTimer(waitMs));
    collect();
    for (const auto& [f, index] : listed) {
        TDevice& d = List->Devices(index);
        const std::optional<bool> locked = LockState(d);
        const std::string model = ModelOf(d.DeviceType);
        const std::string lacks = ReadinessText(f);
        // What is not known yet is a null, not a made-up value: a version below 0 means none has
        // come, and the lock state is null both without a lock and before its value.
        QJsonObject json{{"port", Str(d.PortID)}, {"address", d.Address}, {"type", d.DeviceType}, {"model", Str(model)},
            {"version", d.Version >= 0 ? QJsonValue(d.Version) : QJsonValue()},
            {"locked", locked ? QJsonValue(*locked) : QJsonValue()}, {"ready", f.Ready}};
        if (!lacks.empty())
            json["lacks"] = Str(lacks);
        const std::string version = d.Version >= 0 ? std::to_string(d.Version) : "?";
        // "no lock" is said only of a device that is ready; before that its lock value might still
        // be on the way, so the text stays at "lock unknown".
        const std::string lockText = locked    ? (*locked ? "locked" : "unlocked")
                                     : f.Ready && !f.HasLock ? "no lock"
                                                              : "lock unknown";
        Result(json, EscapeControls(d.PortID) + ":" + std::to_string(d.Address) + "\t" + std::to_string(d.DeviceType) +
                         "\t" + (model.empty() ? "?" : EscapeControls(model)) + "\tversion " + version + "\t" + lockText);
    }
    // The warnings follow the whole list rather than stand between its lines, and they go to
    // standard error, so the table on standard output stays whole.
    for (const auto& [f, index] : listed)
        if (const std::string lacks = ReadinessText(f); !lacks.empty())
            Warn(FoundDeviceText(f) + (f.Heard ? " is not ready within " + QString::number(waitS).toStdString() +
                                                     " s: " + lacks
                                               : " fell silent before it was ready"));
    if (listed.empty())
        return Fail({ExitNoDevice, NothingFound(selector ? "no device at " + SelectorText(*selector) : "no device found")});
    return ExitSuccess;
}

// ---------------------------------------------------------------------------
// The device steps

int32_t TCli::ReadLockCode()
{
    // The environment's password comes first and is wiped after this one use, so a second call
    // would go on to standard input. One call is enough even for the production loop, because the
    // code is kept in the request.
    if (!EnvironmentPassword.Empty()) {
        const int32_t code = InstallerLockCode(EnvironmentPassword.View());
        EnvironmentPassword.Wipe();
        return code;
    }
    // Prompt and hidden typing are for a terminal only; a password piped in is read without
    // either.
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        std::fputs("Password: ", stderr);
        std::fflush(stderr);
        termios quiet = saved;
        // Only the echo bit is cleared, in a copy, so line editing still works while typing. The
        // saved settings stay untouched for putting back.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    TSecret password;
    const TSecretRead read = ReadSecretLine(STDIN_FILENO, password, MaxPasswordBytes);
    // Saved at once, because restoring the terminal and writing the line break can both change
    // errno before the message is made from it.
    const int readError = errno;
    // Comes before the checks below, so that a password that is too long, empty or unreadable does
    // not leave the terminal without its echo.
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so the cursor still stands behind the prompt.
        std::fputc('\n', stderr);
    }
    if (read == TSecretRead::TooLong)
        throw TCliFailure{ExitUsage, "the password on standard input is longer than " +
                                         std::to_string(MaxPasswordBytes) + " bytes"};
    if (read == TSecretRead::Failed)
        throw TCliFailure{ExitUsage, std::string("standard input cannot be read: ") + std::strerror(readError)};
    // An empty line is refused here and never turned into a lock code.
    if (password.Empty())
        throw TCliFailure{ExitUsage, std::string("no password: give it on standard input or in ") + PasswordVariable};
    return InstallerLockCode(password.View());
}

// The checks run from cheap to costly and the password comes last, so nobody has to type one only
// to learn that the preset does not exist. The device is filled in later by RunOn, as is the
// preset itself.
TCliRequest TCli::PrepareRequest(bool NeedsPreset, bool NeedsPassword)
{
    // Several commands share this function, and Qt prints a warning when isSet is asked for an
    // option the parser was never given, so the command's bits are tested first.
    if ((Command->Options & OptFormat) && Parser.isSet(FormatOption)) {
        const QString format = Parser.value(FormatOption);
        if (format != "text" && format != "preset")
            throw TCliFailure{ExitUsage, "--format: \"" + Std(format) + "\" is neither text nor preset"};
        PresetFormat = format == "preset";
    }
    // Relies on PresetFormat from just above: a name without --format preset would have no effect,
    // so it is refused instead of being ignored.
    if ((Command->Options & OptName) && Parser.isSet(NameOption) && !PresetFormat)
        throw TCliFailure{ExitUsage, "--name names the preset of --format preset"};
    // A typed name is held to the window's rule: one that presets import
    // would refuse makes a text no one can use, and a control character
    // would reach the terminal of whoever lists it.
    if (PresetFormat && Parser.isSet(NameOption))
        if (const std::string fault = PresetNameFault(Std(Parser.value(NameOption))); !fault.empty())
            throw TCliFailure{ExitUsage, "--name: the name " + fault};
    TCliRequest request;
    if (NeedsPreset) {
        if (!Parser.isSet(PresetOption))
            throw TCliFailure{ExitUsage, std::string(Command->Name) + " needs --preset NAME; quarnel-cli presets list "
                                                                       "shows them"};
        request.PresetName = Std(Parser.value(PresetOption));
        try {
            TPresetStore store(Std(PresetsFile()));
            // Only whether the name exists for some type can be told now. Whether it suits the
            // device is settled in RunOn, when the device's type is known.
            if (PresetTypes(store, request.PresetName).empty())
                throw TCliFailure{ExitUsage, "unknown preset \"" + request.PresetName +
                                                 "\"; quarnel-cli presets list shows them"};
        } catch (const EPresetFileError& e) {
            throw TCliFailure{ExitUsage, e.what()};
        }
    }
    if (Command->Options & OptProgram) {
        request.ClearHistory = Parser.isSet(ClearHistoryOption);
        request.Lock = Parser.isSet(LockOption);
        request.Verify = Parser.isSet(VerifyOption);
    }
    // unlock always needs the password, program only with --lock; the other commands never ask for
    // it.
    if (NeedsPassword || request.Lock)
        request.LockCode = ReadLockCode();
    return request;
}

// Runs one step on one device and prints all it found. It takes the request by value, since it
// fills in the device and the preset, and the production loop hands the same request to unit after
// unit.
int TCli::RunOn(TDevice& Device, TStep Step, TCliRequest Request, bool NeedsPreset, int Unit)
{
    // Lives until the function returns, so it covers the checks, the step and the output, all of
    // which use Device.
    const TDeviceHold hold(Device);
    Request.Device = &Device;
    const std::string where = PlaceOf(Device);
    // The preset is loaded for each device anew, not once for the command: the same name may be
    // held for several types, and each unit of the production loop gets the record that belongs to
    // its own.
    if (NeedsPreset) {
        TPresetStore store(Std(PresetsFile()));
        std::array<uint8_t, TPresetRecord::SetupSize> setup{};
        try {
            if (!TakesPresets(Device.DeviceType) || !store.Load(Device.DeviceType, Request.PresetName, setup)) {
                // PrepareRequest has already found the name, so the message can say which types
                // hold it and what the device is instead.
                std::string holders;
                for (int32_t type : PresetTypes(store, Request.PresetName))
                    holders += (holders.empty() ? "" : ", ") +
                               (ModelOf(type).empty() ? "type " + std::to_string(type) : ModelOf(type));
                const std::string model = ModelOf(Device.DeviceType);
                throw TCliFailure{ExitUsage, "the preset \"" + Request.PresetName + "\" is for " + holders +
                                                 "; the device at " + where + " is " +
                                                 (model.empty() ? "of type " + std::to_string(Device.DeviceType)
                                                                : "a " + model)};
            }
        } catch (const EPresetFileError& e) {
            throw TCliFailure{ExitUsage, e.what()};
        }
        Request.Preset = TKalvexProSetupRecord::FromBytes(setup.data());
    }
    // Checked before the step, so a device whose settings cannot become a preset is refused
    // without being read first.
    if (PresetFormat && !TakesPresets(Device.DeviceType))
        throw TCliFailure{ExitUsage, "--format preset: the device at " + where + " is " +
                                         (ModelOf(Device.DeviceType).empty() ? "of type " + std::to_string(Device.DeviceType)
                                                                             : "a " + ModelOf(Device.DeviceType)) +
                                         ", which holds no preset"};
    // As in the window: a locked monitor is not programmed.
    if (Step == &TCliOperations::Program && LockState(Device).value_or(false))
        throw TCliFailure{ExitLocked, "the device at " + where + " is locked and cannot be programmed; "
                                      "quarnel-cli unlock turns its lock off"};
    // Names the command, the place and the model before the step's own progress lines begin.
    Progress(std::string(Command->Name) + ": " + where + " " + ModelOf(Device.DeviceType));
    const TCliOutcome outcome = (Operations.*Step)(Request);
    const QJsonObject place{{"port", Str(Device.PortID)}, {"address", Device.Address}};
    // Adds the port and the address to an object, so that each result line can be matched to its
    // device by itself.
    const auto with = [&place](QJsonObject Object) {
        for (auto it = place.begin(); it != place.end(); ++it)
            Object.insert(it.key(), it.value());
        return Object;
    };
    // The step hands back the raw setup, from which the text is made; it replaces the list of
    // settings, so the function returns here. Unescaped and with nothing added, the output can go
    // straight to presets import.
    if (PresetFormat && outcome.ExitCode == ExitSuccess && outcome.Setup) {
        TPresetText preset;
        preset.Name = ReadPresetName(Device);
        preset.DeviceType = Device.DeviceType;
        preset.Setup = outcome.Setup->ToBytes();
        const std::string text = ExportPresetText({preset});
        if (Json)
            Result(with({{"name", Str(preset.Name)}, {"deviceType", preset.DeviceType}, {"text", Str(text)}}), "");
        else
            std::fwrite(text.data(), 1, text.size(), stdout);
        return ExitSuccess;
    }
    // Settings and differences are printed before the exit code is looked at, so a verify that
    // ends with a mismatch has shown each difference by the time its failure is raised.
    for (const TSettingShown& s : outcome.Settings)
        Result(with({{"name", Str(s.Name)}, {"setting", Str(s.Setting)}, {"value", Str(s.Value)},
                   {"code", static_cast<qint64>(s.Code)}}),
            s.Setting + ": " + s.Value);
    for (const TSettingDifference& d : outcome.Differences)
        Result(with({{"setting", Str(d.Setting)}, {"preset", Str(d.Preset)}, {"device", Str(d.Device)}}),
            d.Setting + ": preset " + d.Preset + ", device " + d.Device);
    if (outcome.ExitCode != ExitSuccess)
        throw TCliFailure{outcome.ExitCode, where + ": " + outcome.Message, outcome.Cause};
    // When settings were printed they are the result themselves; other successful steps get a line
    // with their message. The unit number appears only in the production loop, where it starts at
    // 1.
    if (outcome.Settings.empty()) {
        QJsonObject json = with({{"result", "ok"}, {"message", Str(outcome.Message)}});
        if (Unit > 0)
            json["unit"] = Unit;
        Result(json, (Unit > 0 ? "unit " + std::to_string(Unit) + ": " : std::string()) + where + ": " + outcome.Message);
    }
    return ExitSuccess;
}

// Needed only for --format preset, where the text must carry some name. An unnamed device of
// unnamed type 5 at COM1:1 becomes "type 5 COM1:1".
std::string TCli::ReadPresetName(const TDevice& Device) const
{
    if (Parser.isSet(NameOption))
        return Std(Parser.value(NameOption));
    if (!Device.DeviceName.empty())
        return Device.DeviceName;
    const std::string model = ModelOf(Device.DeviceType);
    return (model.empty() ? "type " + std::to_string(Device.DeviceType) : model) + " " + PlaceOf(Device);
}

// The common path of the commands that work on one device. A selector or a wait that cannot be
// read is refused before the password is asked for, and all of that before any port is opened.
int TCli::RunStep(TStep Step, bool NeedsPreset, bool NeedsPassword)
{
    const auto selector = Selector();
    const double waitS = WaitSeconds(DefaultSelectWaitS);
    const TCliRequest request = PrepareRequest(NeedsPreset, NeedsPassword);
    TDevice& device = SelectDevice(selector, waitS);
    return RunOn(device, Step, request, NeedsPreset);
}

int TCli::Read() { return RunStep(&TCliOperations::Read, false, false); }
int TCli::Verify() { return RunStep(&TCliOperations::Verify, true, false); }
// No password is asked for through the last argument: PrepareRequest reads it by itself when
// --lock is given.
int TCli::Program() { return Parser.isSet(EachOption) ? ProgramEach() : RunStep(&TCliOperations::Program, true, false); }

// SIGINT (and only it) is caught while the production loop runs: it sets a
// flag that the loop reads between units, so a unit is never left half written.
volatile std::sig_atomic_t Interrupted = 0;
// Does nothing but set the flag, since a signal handler may store to a sig_atomic_t but may not
// print, allocate or touch the ports.
void OnInterrupt(int) { Interrupted = 1; }

// Holds the SIGINT handler for as long as it lives and puts the former one back on destruction,
// also when an exception leaves the loop. It cannot be copied, because each copy would restore the
// handler once more.
class TInterruptCatch {
public:
    TInterruptCatch()
    {
        // Cleared before the handler goes in, so that the loop does not end on a flag left from
        // before.
        Interrupted = 0;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        // A read or write that the signal interrupts is resumed by the system instead of failing
        // with EINTR, so Ctrl-C does not spoil the unit being programmed.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &Saved);
    }
    ~TInterruptCatch() { ::sigaction(SIGINT, &Saved, nullptr); }
    TInterruptCatch(const TInterruptCatch&) = delete;
    TInterruptCatch& operator=(const TInterruptCatch&) = delete;
    bool Raised() const { return Interrupted != 0; }

private:
    struct sigaction Saved {};
};

// The production loop: wait for a monitor, program it, wait for it to go, and begin again. A
// failed unit is counted and reported without ending the loop. SIGINT is looked at only while
// waiting and between units, and the closing count is printed after it.
int TCli::ProgramEach()
{
    const auto selector = Selector();
    // Made once, so the password is asked for a single time and its code serves all units.
    const TCliRequest request = PrepareRequest(true, false);
    OpenBus(selector);
    // Set only after the password prompt and the opening of the ports; until here Ctrl-C acts as
    // it did before.
    const TInterruptCatch interrupt;
    const auto stop = [&interrupt] { return interrupt.Raised(); };
    int units = 0;
    int failed = 0;
    int exitCode = ExitSuccess;
    for (;;) {
        Progress("Waiting for " + (selector ? SelectorText(*selector) : std::string("a monitor")) +
                 " (Ctrl-C ends after the monitor being programmed)...");
        // Stands outside the try below, so its failures end the command: two monitors that both
        // fit leave no way to tell which one is meant. Null means that SIGINT came while waiting.
        TDevice* device = AwaitDevice(selector, -1, stop);
        if (!device)
            break;
        ++units;
        // Number and place are copied out now, because the refreshes further down may drop the
        // device from the list; the pointer is not used after the step.
        const uint64_t instance = device->Instance;
        // Entered before the step, so a unit counts as dealt with whether it succeeds or fails.
        // FoundDevices then leaves it out once it is disconnected.
        Finished.insert(instance);
        const QJsonObject unit{{"unit", units}, {"port", Str(device->PortID)}, {"address", device->Address}};
        const std::string where = "unit " + std::to_string(units) + ": " + PlaceOf(*device);
        try {
            RunOn(*device, &TCliOperations::Program, request, true, units);
        } catch (const TCliFailure& f) {
            // Reported, and the line goes on with the next unit.
            Warn(FailureText(f));
            // Starts from the unit's number and place, so that a failed unit's object can be
            // matched like a successful one's.
            QJsonObject json = unit;
            json["result"] = "failed";
            json["exitCode"] = f.ExitCode;
            json["message"] = Str(f.Message);
            if (!f.Cause.empty())
                json["cause"] = Str(f.Cause);
            Result(json, where + ": failed (exit " + std::to_string(f.ExitCode) + ")" +
                             (f.Cause.empty() ? std::string() : ": " + f.Cause));
            ++failed;
            // The last failure stays, and a later success does not clear it: with the second of
            // three units locked, the loop ends with ExitLocked.
            exitCode = f.ExitCode;
        }
        // Checked before asking for the monitor to be unplugged, so Ctrl-C during programming ends
        // the loop as soon as that unit is finished.
        if (stop())
            break;
        Progress(where + ": done; unplug it for the next");
        // Without this wait the unit just done would still be connected and ready, and would be
        // chosen again at once. It counts as gone when it has left the list or is listed as not
        // connected. There is no deadline, only Ctrl-C.
        RefreshUntil([this] { Refresh(); },
            [&] {
                const int index = List->IndexOfInstance(instance);
                return stop() || index < 0 || !List->Devices(index).Connected;
            },
            QDeadlineTimer(QDeadlineTimer::Forever));
        if (stop())
            break;
        Log(where + " has gone", 1);
    }
    // Printed however many units there were, also none: "0 units, 0 failed", with exit code
    // success.
    Result({{"units", units}, {"failed", failed}, {"exitCode", exitCode}},
        std::to_string(units) + " unit" + (units == 1 ? "" : "s") + ", " + std::to_string(failed) + " failed");
    return exitCode;
}
// The only command that needs the password without an option asking for it.
int TCli::Unlock() { return RunStep(&TCliOperations::Unlock, false, true); }

} // namespace

// The entry point for callers. The password is moved in, so it has one holder that can wipe it.
// The callbacks placed in Operations refer to cli, which ends with this call, so no step may be
// run through them afterwards.
int RunCli(const QStringList& Arguments, TCliOperations& Operations, TSecret EnvironmentPassword)
{
    TCli cli(Arguments, Operations, std::move(EnvironmentPassword));
    return cli.Run();
}
