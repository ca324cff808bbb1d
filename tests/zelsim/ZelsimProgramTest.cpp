// The zelsim program as a child process: its help, version and manual page,
// the path it prints, its link, its options reaching the monitors, and a
// clean end on signals.

#include "common/Common.h"
#include "zelsim/SimClient.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <map>
#include <utility>

using namespace zelsim;
using namespace std::chrono_literals;

namespace {

// The program is looked for beside the test executable. Qt knows that folder only once a
// QCoreApplication exists, so this must not be called during static initialisation.
QString ProgramPath() { return QCoreApplication::applicationDirPath() + "/zelsim"; }

// Starts zelsim and reads the pseudo-terminal path it prints first.
QString StartProgram(QProcess& Process, const QStringList& Arguments)
{
    Process.start(ProgramPath(), Arguments);
    if (!Process.waitForStarted(10000))
        return {};
    // One wake-up may bring only part of a line, so this waits until a whole one is buffered. The
    // 10 seconds apply to each wait, not to the sum. When the program ends early or stays silent,
    // the result is empty, which the callers assert against.
    while (!Process.canReadLine())
        if (!Process.waitForReadyRead(10000))
            return {};
    return QString::fromUtf8(Process.readLine()).trimmed();
}

// Runs zelsim with Arguments to its end; its standard output, or "" when it
// did not end with status 0.
QString RunToEnd(const QStringList& Arguments)
{
    QProcess p;
    p.start(ProgramPath(), Arguments);
    // The exit code means something only after a normal exit, so the three conditions are tested
    // in this order.
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Each option with the text of its argument ("" for none).
using TOptionList = std::map<QString, QString>;

// The options of --help: each on a line of its own, two spaces in, its
// argument after one space and before the column of its description.
TOptionList OptionsOfHelp(const QString& Help)
{
    TOptionList options;
    // "  --device KIND:ADDR  text" gives "--device" and "KIND:ADDR". For an option without an
    // argument the optional group matches nothing, since a second space follows the first, and the
    // captured text is empty. Description lines do not match because they lack the leading dashes
    // in that column.
    static const QRegularExpression line(R"(^  (--[a-z-]+)(?: (\S+))?(?:  |$))");
    for (const QString& l : Help.split('\n')) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch())
            options[m.captured(1)] = m.captured(2);
    }
    return options;
}

// The options of the manual page's OPTIONS section: the first line of each
// tagged paragraph, as in ".BI \-\-period " MS"".
TOptionList OptionsOfManualPage(const QString& Page)
{
    TOptionList options;
    // ".BI \-\-period " MS"" gives "\-\-period" and "MS"; the space inside the quotes is dropped
    // so that the argument compares equal to that of the help. The raw string needs its own
    // delimiter because the pattern itself contains a closing parenthesis followed by a quote.
    static const QRegularExpression tag(R"re(^\.BI? ((?:\\-)+[a-z\\-]+)(?: "\s*([^"]*)")?$)re");
    bool inOptions = false, tagLine = false;
    for (const QString& l : Page.split('\n')) {
        if (l.startsWith(".SH "))
            inOptions = l == ".SH OPTIONS";
        // Reads whether the previous line was .TP and records the same for this one in a single
        // step. It must come before the continue, or the flag would go stale on skipped lines.
        const bool wasTagLine = std::exchange(tagLine, l == ".TP");
        if (!inOptions || !wasTagLine)
            continue;
        const QRegularExpressionMatch m = tag.match(l);
        // A readable tag is stored with its escapes undone, "\-\-reply\-delay" as "--reply-delay".
        // An unreadable one is stored under a name the help cannot have, so the comparison reports
        // the line instead of losing it silently.
        if (m.hasMatch())
            options[QString(m.captured(1)).replace("\\-", "-")] = m.captured(2);
        else
            options["unreadable tag: " + l] = {};
    }
    return options;
}

} // namespace

TEST(ZelsimProgram, VersionIsTheProjectsAndEndsWell)
{
    EXPECT_EQ(RunToEnd({"--version"}).toStdString(), "zelsim " QUARNEL_VERSION "\n");
}

// The manual page and --help name the same options with the same arguments,
// so that neither can gain or lose one alone.
TEST(ZelsimProgram, ManualPageHasEveryOptionOfTheHelp)
{
    const TOptionList help = OptionsOfHelp(RunToEnd({"--help"}));
    // Without this, a help and a page that both yielded no options would agree and pass.
    ASSERT_GT(help.size(), 10u) << "the help's options were not found";
    QFile page(QUARNEL_ZELSIM_MANUAL_PAGE);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << QUARNEL_ZELSIM_MANUAL_PAGE;
    const TOptionList manual = OptionsOfManualPage(QString::fromUtf8(page.readAll()));
    for (const auto& [option, argument] : help) {
        const auto found = manual.find(option);
        if (found == manual.end())
            ADD_FAILURE() << "zelsim.1 leaves out " << option.toStdString();
        else
            EXPECT_EQ(found->second.toStdString(), argument.toStdString()) << option.toStdString();
    }
    // The loop before has compared the arguments of all shared options, so only names missing from
    // the help remain to be found.
    for (const auto& entry : manual)
        EXPECT_TRUE(help.count(entry.first)) << "zelsim.1 has " << entry.first.toStdString() << ", --help does not";
}

TEST(ZelsimProgram, HelpDocumentsTheOptions)
{
    QProcess p;
    p.start(ProgramPath(), {"--help"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString help = QString::fromUtf8(p.readAllStandardOutput());
    for (const char* option : {"--fast", "--link", "--garbage", "--unplugged", "--monitor", "--lock-password",
             "--alt-encoding", "--period", "--reply-delay", "--no-reply", "--nak", "--wrong-length", "SIGTERM",
             "--device KIND:ADDR", "monitor", "vesk", "inverter", "charger", "--noise KIND:PERCENT", "truncated",
             "wrong-type", "parity", "burst", "--noise-burst", "--noise-every", "--noise-seed", "SIGUSR2"})
        EXPECT_TRUE(help.contains(option)) << option;
}

TEST(ZelsimProgram, BadDeviceIsRefusedWithWhatIsWrongAndWhatToDo)
{
    QProcess p;
    p.start(ProgramPath(), {"--device", "inverter:1:12"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 2);
    const QString error = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(error.contains("device type 12 does not fit the kind inverter: give type 4 to 9")) << error.toStdString();
    EXPECT_TRUE(error.contains("zelsim --help")) << error.toStdString();
    // Whoever reads the first line of standard output as the path must not get an error text
    // instead.
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
}

TEST(ZelsimProgram, ServesDevicesOfEveryKind)
{
    QProcess p;
    // The fields after the kind are address, type and version: "vesk:2:32:103" is checked against
    // all three below. The replies are taken with plain Receive, so a message sent unasked could
    // be mistaken for one; hence a --period 0 at the start and after each device.
    const QString path = StartProgram(p, {"--fast", "--period", "0", "--device", "vesk:2:32:103", "--period", "0",
        "--device", "inverter:3:6:500", "--period", "0", "--device", "charger:4:97", "--period", "0"});
    ASSERT_FALSE(path.isEmpty());
    TSimClient client(path.toStdString());
    client.Send(TSimClient::Request(95));
    const std::optional<TZelLinkMessage> vesk = client.Receive(10s);
    ASSERT_TRUE(vesk);
    EXPECT_EQ(vesk->Address, 2);
    EXPECT_EQ(vesk->DeviceType, 32);
    EXPECT_EQ(vesk->Code, 127);
    // Numbers travel in groups of seven bits, high group first: 103 arrives as 0 and 103, and 128
    // would be 1 and 0.
    EXPECT_EQ((vesk->Data[0] << 7) | vesk->Data[1], 103);
    // The fourth argument is the address, so type 6 in the reply shows that the inverter at 3
    // answered and not a neighbour.
    client.Send(TSimClient::Request(125, 0, 0, 3));
    const std::optional<TZelLinkMessage> serial = client.Receive(10s);
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->DeviceType, 6);
    EXPECT_EQ(serial->DataLength, 4);
    client.Send(TSimClient::Request(121, 0, 0, 4));
    const std::optional<TZelLinkMessage> lock = client.Receive(10s);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->DeviceType, 97);
    EXPECT_EQ(lock->Code, 121);
    EXPECT_EQ(lock->DataLength, 4);
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
}

TEST(ZelsimProgram, BadOptionsAreRefused)
{
    // Types are checked against their kind: vesk takes 32 and charger takes 97 in the test before,
    // while 33 and 92 are refused here.
    const QStringList cases[] = {
        {"--bogus"}, {"--monitor", "200"}, {"--monitor", "1:35"}, {"--monitor", "1", "--monitor", "1"},
        {"--no-reply", "x"}, {"stray"}, {"--device", "toaster:1"}, {"--device", "vesk:1:33"},
        {"--device", "inverter:4", "--alt-encoding"}, {"--device", "charger:1:92"}};
    for (const QStringList& args : cases) {
        QProcess p;
        p.start(ProgramPath(), args);
        // A list accepted by mistake would leave the program serving, and this wait would run out.
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 2) << args.join(' ').toStdString();
    }
}

TEST(ZelsimProgram, ServesItsMonitorsThroughTheLinkAndEndsOnSignals)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // Declared before the process, so that after a failed assertion the process is destroyed,
        // and thereby killed, before its folder is removed.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString link = dir.filePath("bus");
        QProcess p;
        const QString path = StartProgram(p,
            {"--fast", "--link", link, "--monitor", "7:33:102", "--lock-password", "Secret7", "--monitor", "8"});
        ASSERT_TRUE(path.startsWith("/dev/")) << path.toStdString();
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), path);
        {
            // Opens the link rather than the printed path, which proves the link usable. The block
            // destroys the client before the signal is sent.
            TSimClient client(link.toStdString());
            // Both monitors speak on their own.
            std::vector<TZelLinkMessage> heard;
            ASSERT_TRUE(client.Collect(heard, [](const auto& h) {
                return std::any_of(h.begin(), h.end(), [](const TZelLinkMessage& m) { return m.Address == 7; })
                    && std::any_of(h.begin(), h.end(), [](const TZelLinkMessage& m) { return m.Address == 8; });
            }, 10s));
            // The locked one holds the code of its password.
            client.Send(TSimClient::Request(47, 0, 0, 7));
            // The monitors go on speaking unasked here, so other messages must be skipped until
            // the reply comes.
            const std::optional<TZelLinkMessage> code =
                client.ReceiveMatching([](const TZelLinkMessage& m) { return m.Code == 47; }, 10s);
            ASSERT_TRUE(code);
            EXPECT_EQ(code->DeviceType, 33);
            // Three groups of seven bits: data 1, 2, 3 would be 16384 + 256 + 3 = 16643.
            EXPECT_EQ((code->Data[0] << 14) | (code->Data[1] << 7) | code->Data[2], InstallerLockCode("Secret7"));
        }
        ::kill(static_cast<pid_t>(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(10000));
        // A program killed by the signal would report CrashExit; NormalExit means it caught the
        // signal and returned by itself.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        // Asks for the link itself, because an existence check follows it and would also be false
        // for a link left dangling.
        EXPECT_FALSE(QFileInfo(link).isSymLink());
    }
}

TEST(ZelsimProgram, FaultOptionsReachTheMonitor)
{
    QProcess p;
    const QString path = StartProgram(p, {"--fast", "--period", "0", "--nak", "113/2", "--wrong-length", "127"});
    ASSERT_FALSE(path.isEmpty());
    TSimClient client(path.toStdString());
    TZelLinkMessage write = TSimClient::Request(113, 2, 1);
    // Appends eight data bytes, with DataLength serving as both write position and count.
    for (int i = 0; i < 8; ++i)
        write.Data[write.DataLength++] = 1;
    client.Send(write);
    const std::optional<TZelLinkMessage> nak = client.Receive(10s);
    ASSERT_TRUE(nak);
    EXPECT_EQ(nak->Code, 1);
    client.Send(TSimClient::Request(127));
    const std::optional<TZelLinkMessage> id = client.Receive(10s);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->Code, 127);
    // An ordinary 127 message carries two data bytes, as the vesk's does; the fault option leaves
    // one.
    EXPECT_EQ(id->DataLength, 1);
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
}

TEST(ZelsimProgram, NoiseFromTheCommandLineReachesTheWireAndIsCountedAtTheEnd)
{
    QProcess p;
    // At 100 percent the stranger's frame is certain to come, so the test does not depend on
    // chance.
    const QString path =
        StartProgram(p, {"--fast", "--period", "0", "--noise", "wrong-type:100", "--noise-seed", "3", "--garbage", "4"});
    ASSERT_FALSE(path.isEmpty());
    {
        TSimClient client(path.toStdString());
        client.Send(TSimClient::Request(127, 0, 0, 1));
        std::vector<TZelLinkMessage> heard;
        ASSERT_TRUE(client.Collect(heard, [](const auto& h) { return !h.empty() && h.back().Code == 127; }, 10s));
        ASSERT_EQ(heard.size(), 2u) << "a stranger's frame, then the reply";
        EXPECT_NE(heard[0].DeviceType, 34);
        EXPECT_EQ(heard[1].DeviceType, 34);
        const size_t frames = TFrame(heard[0]).Size() + TFrame(heard[1]).Size();
        // The two frames and the four garbage bytes must account for everything received, so
        // nothing else was on the wire.
        EXPECT_EQ(client.RawBytes().size(), frames + 4);
    }
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    const QString error = QString::fromUtf8(p.readAllStandardError());
    // Garbage counts as one item whatever its length, so four bytes and one strange frame make 2
    // items.
    EXPECT_TRUE(error.contains(QRegularExpression("noise sent: \\d+ bytes, 2 items \\(garbage 1, truncated 0, "
                                                  "wrong-type 1, parity 0, burst 0\\)")))
        << error.toStdString();
}
