// The real program on a real X server (Xvfb) under a window manager
// (openbox), started and ended several times: the window comes back where
// it was, and a position that would leave its title bar off the screen is
// brought back onto it. Both servers are started here, on a display of
// their own; where the window sits is read from the server (xwininfo).
#include "support/Deadline.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <ostream>
#include <optional>

inline void PrintTo(const QPoint& P, std::ostream* Out) { *Out << '(' << P.x() << ", " << P.y() << ')'; }

namespace {

// A process ended by its own id however the test ends.
struct TOwnProcess {
    QProcess Process;
    ~TOwnProcess()
    {
        if (Process.state() == QProcess::NotRunning)
            return;
        Process.terminate();
        if (!Process.waitForFinished(10000)) {
            Process.kill();
            Process.waitForFinished(10000);
        }
    }
};

class WindowPlacement : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        // -displayfd: the server picks a free display and writes its number;
        // -noreset: it stays open to clients when the last one leaves.
        Xvfb.Process.start("Xvfb", {"-displayfd", "1", "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        ASSERT_TRUE(Xvfb.Process.waitForStarted(30000)) << "Xvfb is missing (scripts/install-deps installs it)";
        ASSERT_TRUE(WaitUntil([&] { return Xvfb.Process.canReadLine(); }, 30000)) << "Xvfb gave no display";
        Display = ":" + QString::fromLatin1(Xvfb.Process.readLine()).trimmed();
        // On a loaded machine the display may not take clients yet when its
        // number is given: wait until a client gets through.
        ASSERT_TRUE(WaitUntil([&] { return Opens(); }, 30000)) << "Xvfb's display " << Display.toStdString() << " never opened";
        Wm.Process.setProcessEnvironment(Environment());
        Wm.Process.start("openbox", {});
        ASSERT_TRUE(Wm.Process.waitForStarted(30000)) << "openbox is missing (scripts/install-deps installs it)";
        // The window manager is ready once it names itself on the root window.
        ASSERT_TRUE(WaitUntil([&] { return Run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"); },
            30000))
            << "openbox on " << Display.toStdString() << (Wm.Process.state() == QProcess::NotRunning ? " ended with " + std::to_string(Wm.Process.exitCode()) : std::string(" runs")) << ": " << Wm.Process.readAllStandardError().toStdString() << Wm.Process.readAllStandardOutput().toStdString()
            << Run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).toStdString();
        Write("Presets.qr", {});
    }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", Display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        return env;
    }
    bool Opens() const
    {
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start("xprop", {"-root", "-len", "1", "_NET_SUPPORTED"});
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(10000);
            return false;
        }
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    QString Run(const QString& Program, const QStringList& Arguments) const
    {
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start(Program, Arguments);
        if (!p.waitForFinished(30000))
            p.kill();
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }
    void Write(const QString& Name, const QByteArray& Content)
    {
        QFile f(Dir.filePath(Name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Content);
    }
    QByteArray Settings(const QString& X, const QString& Y) const
    {
        QByteArray text = "[Application]\r\nStartup count=3\r\n";
        if (!X.isNull())
            text += "X position=" + X.toLatin1() + "\r\nY position=" + Y.toLatin1() + "\r\n";
        return text + "[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n";
    }
    // The saved position, from the settings file the program wrote.
    std::optional<QPoint> Saved() const
    {
        QFile f(Dir.filePath("Quarnel.ini"));
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QString text = QString::fromLatin1(f.readAll());
        const auto x = QRegularExpression("X position=(-?\\d+)").match(text);
        const auto y = QRegularExpression("Y position=(-?\\d+)").match(text);
        if (!x.hasMatch() || !y.hasMatch())
            return std::nullopt;
        return QPoint(x.captured(1).toInt(), y.captured(1).toInt());
    }
    // The main window's frame on the screen once the window manager has
    // framed it: its inside's absolute position less the frame's offset,
    // both as xwininfo gives them.
    std::optional<QPoint> Framed() const
    {
        const QString tree = Run("xwininfo", {"-root", "-tree"});
        const auto m = QRegularExpression("\"Quarnel\": \\(\"Quarnel\" \"Quarnel\"\\)\\s+\\d+x\\d+\\+(-?\\d+)\\+(-?\\d+)\\s+\\+(-?\\d+)\\+(-?\\d+)")
                           .match(tree);
        if (!m.hasMatch() || (m.captured(1).toInt() == 0 && m.captured(2).toInt() == 0))
            return std::nullopt; // not framed yet
        return QPoint(m.captured(3).toInt() - m.captured(1).toInt(), m.captured(4).toInt() - m.captured(2).toInt());
    }

    // One run of the program: started, framed, ended by SIGTERM; where the
    // frame was, or nothing when it never showed. The window may be put
    // right after it is first framed: the run waits until the frame is
    // where Expected accepts it (or the deadline ends, to fail on the last
    // place seen).
    std::optional<QPoint> OneRun(const std::function<bool(QPoint)>& Expected)
    {
        TOwnProcess program;
        program.Process.setProcessEnvironment(Environment());
        program.Process.start(QCoreApplication::applicationDirPath() + "/Quarnel", {"--settings", Dir.path()});
        EXPECT_TRUE(program.Process.waitForStarted(30000));
        std::optional<QPoint> framed;
        // Framed, and still there a moment later: the manager has placed it.
        WaitUntil([&] {
            const std::optional<QPoint> before = framed;
            framed = Framed();
            return framed && before && *framed == *before && Expected(*framed);
        }, 30000);
        if (!framed || !Expected(*framed))
            ADD_FAILURE() << "last seen: " << (framed ? std::to_string(framed->x()) + "," + std::to_string(framed->y()) : "not framed")
                          << "; the windows:\n" << Run("xwininfo", {"-root", "-tree"}).toStdString();
        program.Process.terminate();
        EXPECT_TRUE(program.Process.waitForFinished(30000));
        EXPECT_EQ(program.Process.exitCode(), 0) << program.Process.readAllStandardError().toStdString();
        return framed;
    }

    QTemporaryDir Dir;
    TOwnProcess Xvfb, Wm;
    QString Display;
};

TEST_F(WindowPlacement, AWindowStartedAgainComesBackWhereItWas)
{
    Write("Quarnel.ini", Settings("300", "200"));
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        const std::optional<QPoint> framed = OneRun([](QPoint P) { return P == QPoint(300, 200); });
        ASSERT_TRUE(framed) << "the window was never framed";
        EXPECT_EQ(*framed, QPoint(300, 200));
        ASSERT_TRUE(Saved());
        EXPECT_EQ(*Saved(), QPoint(300, 200));
    }
}

TEST_F(WindowPlacement, APositionThatLeavesTheTitleBarOffTheScreenIsBroughtBack)
{
    struct TCase {
        const char* X;
        const char* Y;
    };
    const TCase cases[] = {{"300", "-13"}, {"300", "-400"}, {"5000", "200"}, {"-900", "200"}, {"300", "1100"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.X) + "," + c.Y);
        Write("Quarnel.ini", Settings(c.X, c.Y));
        // The whole title bar on the 1280x1024 screen, and kept so.
        const auto onScreen = [](QPoint P) { return P.y() >= 0 && P.y() <= 1024 - 30 && P.x() >= 0 && P.x() <= 1280 - 100; };
        const std::optional<QPoint> framed = OneRun(onScreen);
        ASSERT_TRUE(framed) << "the window was never framed";
        EXPECT_GE(framed->y(), 0);
        EXPECT_LE(framed->y(), 1024 - 30);
        EXPECT_GE(framed->x(), 0);
        EXPECT_LE(framed->x(), 1280 - 100);
        ASSERT_TRUE(Saved());
        EXPECT_EQ(*Saved(), *framed);
    }
}

} // namespace
