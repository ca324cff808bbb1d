// The monitor goes away while an operator action talks to it, at every
// settings group of Program and in the middle of the settings dump that Read
// and Verify wait for: it falls silent, or the far end of its port closes.
// The action ends with its own result, the window keeps serving its events,
// the monitor is followed as gone, and once it is back it is found again
// and takes a Program. COM1 is a link to the bus's pseudo-terminal, as an
// adapter named by its id.
#include "MainWindowFixture.h"

#include "families/KalvexProProtocol.h"
#include "setup/ProductionRecord.h"
#include "support/PortLinks.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <atomic>
#include <ostream>

namespace {

enum class EAction { Program, Read, Verify };
enum class EGone {
    Silent,     // the monitor stops answering; the port stays
    PeerClosed, // the far end of the port closes, and its link goes with it
};

struct TUnplugCase {
    const char* Name;
    EAction Action;
    EGone Way;
    // Program: the settings group that goes unanswered. Read and Verify:
    // the groups of the dump that arrive before the monitor goes.
    int At;
};

void PrintTo(const TUnplugCase& C, std::ostream* Out) { *Out << C.Name; }

// A step that has not ended by then hangs: the longest wait of any step
// is the dump's 6 s.
constexpr qint64 HangsAfterMs = 30000;

const QString Connected = "Connected: Kalvex Pro";

class MainWindowAdapter : public MainWindowFixture {
protected:
    // Where COMn's adapter appears, as a link by id.
    std::string LinkOf(int ComNumber) const
    {
        return Dir.filePath(QString("usb-adapter-if00-port%1").arg(ComNumber)).toStdString();
    }
    std::string Link() const { return LinkOf(1); }

    // The remembered Kalvex Pro and its preset "Boat", and a monitor behind
    // COM1's link that holds other settings than the preset.
    zelsim::TSimMonitor& StartWith(zelsim::TSimBus::EPacing Pacing)
    {
        WriteFile("Quarnel.ini", RememberingSettings);
        AddPresets({"Boat"});
        zelsim::TSimMonitor& m = AddMonitor();
        PresetCode = m.State().Functions[0];
        m.Update([](zelsim::TMonitorState& s) { s.Functions[0] += 1; });
        Bus->Start(Pacing);
        EXPECT_TRUE(PointLink(Link(), Bus->SlavePath()));
        ComPaths[1] = Link();
        Start();
        return m;
    }

    void GoAway(EGone Way)
    {
        if (Way == EGone::Silent) {
            Bus->Unplug(true);
            return;
        }
        Bus->Stop();
        RemoveLink(Link());
    }

    void ComeBack(EGone Way)
    {
        Bus->SetTrace({});
        Bus->Unplug(false);
        if (Way == EGone::PeerClosed) {
            Bus->Start(zelsim::TSimBus::Fast); // a new pseudo-terminal, as a new device node
            ASSERT_TRUE(PointLink(Link(), Bus->SlavePath()));
        }
    }

    int Count(const QString& Line) const
    {
        int n = 0;
        for (const QString& l : Log())
            n += l == Line;
        return n;
    }

    // The log since it was cleared, without the lines of the connection
    // monitor, whose ticks may come in the middle of the action's wait.
    std::vector<QString> ActionLines() const
    {
        std::vector<QString> lines;
        for (const QString& l : Log())
            if (!l.isEmpty() && !l.startsWith("Disconnected: ") && !l.startsWith("Connected: "))
                lines.push_back(l);
        return lines;
    }

    std::vector<TProductionRecord> Records() const
    {
        std::vector<TProductionRecord> read;
        std::string error;
        const TProductionRecordFile records = TProductionRecordFile::BesideLog(PathOf("Quarnel.log"));
        EXPECT_TRUE(ReadProductionRecords(records.FileNameFor(QDate::currentDate()), read, error)) << error;
        return read;
    }

    int32_t PresetCode = 0; // the preset's first setting, as the monitor stores it
};

class MainWindowUnplug : public MainWindowAdapter, public ::testing::WithParamInterface<TUnplugCase> {};

QPushButton* ButtonOf(TMain& M, EAction Action)
{
    return Action == EAction::Program ? M.Button5 : Action == EAction::Read ? M.Button6 : M.Button7;
}

// What the action logs and which error box it shows when its monitor goes.
// A silent monitor may yet come back, so a dump that does not arrive is a
// time-out, shown in a box; a port that closed is known to be gone, and the
// action says so in the log alone.
struct TExpected {
    std::vector<QString> Lines;
    std::vector<QString> Boxes;
};

TExpected ExpectedEnd(const TUnplugCase& Case)
{
    const QString timedOut = "Error reading setup data from device! Operation timed-out.";
    const EGone Way = Case.Way;
    std::vector<QString> boxes;
    if (Way == EGone::Silent && Case.Action != EAction::Program)
        boxes.push_back(timedOut);
    // The cause after the failure line.
    const QString group = QString("settings group %1 of 6").arg(Case.At);
    const QString dumpCause = Way == EGone::Silent ? "The settings were not received within 6000 ms."
                                                   : "The port COM1 went away while reading the settings.";
    switch (Case.Action) {
    case EAction::Program: {
        std::vector<QString> lines{"Programming device...", "Error programming device!",
            Way == EGone::Silent ? "S" + group.mid(1) + " was not acknowledged within 1000 ms."
                                 : "The port COM1 went away while writing " + group + "."};
        if (Case.At > 1)
            lines.push_back(
                QString("The monitor may hold part of the new settings (groups written: %1 of 6); program it again.")
                    .arg(Case.At - 1));
        return {lines, boxes};
    }
    case EAction::Read:
        if (Way == EGone::Silent)
            return {{"Reading device..."}, boxes};
        return {{"Reading device...", "Error reading device!", dumpCause}, boxes};
    case EAction::Verify:
        return {{"Verifying device...", "Error verifying device!", dumpCause,
                    "Device did not answer the settings request."},
            boxes};
    }
    return {};
}

} // namespace

TEST_P(MainWindowUnplug, TheActionEndsWithItsResultAndTheMonitorIsFoundAgain)
{
    const TUnplugCase& c = GetParam();
    const bool dump = c.Action != EAction::Program;
    // The dump is paced, so that the monitor can go between its groups.
    zelsim::TSimMonitor& m = StartWith(dump ? zelsim::TSimBus::Paced : zelsim::TSimBus::Fast);
    ASSERT_TRUE(WaitForLog(Connected));
    ASSERT_TRUE(WaitUntil([&] { return Main->ConnectionState == 5; }, 30000));

    // The dump stops on the bus itself right after its group At, whatever
    // the window has taken in by then; the window then sees the rest go.
    std::atomic<bool> stopped{false};
    if (dump)
        Bus->SetTrace([&](const zelsim::TSimBus::TTraffic& T) {
            if (!T.FromProgram && T.Message.Code == KalvexPro::Reply::FunctionGroup && T.Message.DataLength > 0 &&
                T.Message.Data[0] == c.At && !stopped.exchange(true))
                Bus->Unplug(true);
        });
    bool gone = false;
    const TProgressEvent show = Main->DeviceList().OnProgress;
    Main->DeviceList().OnProgress = [&](const TProgress& P) {
        show(P);
        // Writing reports the groups acknowledged before each group goes out.
        const int reached = dump ? c.At : c.At - 1;
        if (!gone && P.Total == 6 && P.Done == reached) {
            gone = true;
            GoAway(c.Way);
        }
    };

    Main->ClearLog();
    int served = 0;
    QTimer beat;
    beat.setInterval(20);
    QObject::connect(&beat, &QTimer::timeout, [&] { ++served; });
    beat.start();
    QElapsedTimer took;
    took.start();
    ButtonOf(*Main, c.Action)->click();
    const qint64 ms = took.elapsed();
    beat.stop();
    RecordProperty("ActionMs", std::to_string(ms));
    Main->DeviceList().OnProgress = show;

    ASSERT_TRUE(gone) << "the monitor went during the action";
    EXPECT_LT(ms, HangsAfterMs);
    if (ms >= 500) { // long enough to have waited for the monitor
        EXPECT_GT(served, 0) << "the window's events were not served during the wait";
    }
    const TExpected expected = ExpectedEnd(c);
    EXPECT_EQ(ActionLines(), expected.Lines);
    EXPECT_EQ(Errors, expected.Boxes);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    if (c.Action != EAction::Read) {
        const std::vector<TProductionRecord> records = Records();
        ASSERT_FALSE(records.empty());
        EXPECT_FALSE(records.back().Success) << "a failure recorded as a success";
    }

    // Followed as gone.
    ASSERT_TRUE(WaitUntil([&] { return Main->ConnectionState == 0; }, 30000));
    EXPECT_EQ(Count("Disconnected: Kalvex Pro"), 1);
    EXPECT_FALSE(Main->Button5->isEnabled());
    EXPECT_FALSE(Main->Button6->isEnabled());

    // Back: found again, and a Program goes through.
    ComeBack(c.Way);
    ASSERT_TRUE(WaitUntil([&] { return Main->ConnectionState == 5 && Count(Connected) == 1; }, 30000))
        << Main->StatusLabel->text().toStdString() << "\n" << ::testing::PrintToString(Log());
    Errors.clear();
    Main->ClearLog();
    Main->Button5->click();
    EXPECT_EQ(ActionLines(), (std::vector<QString>{"Programming device...", "Device programmed successfully!"}));
    EXPECT_TRUE(Errors.empty()) << (Errors.empty() ? "" : Errors.front().toStdString());
    EXPECT_EQ(m.State().Functions[0], PresetCode);
    EXPECT_TRUE(Records().back().Success);
}

INSTANTIATE_TEST_SUITE_P(EachGroupAndDump, MainWindowUnplug,
    ::testing::Values(
        TUnplugCase{"ProgramGroup1Silent", EAction::Program, EGone::Silent, 1},
        TUnplugCase{"ProgramGroup2Silent", EAction::Program, EGone::Silent, 2},
        TUnplugCase{"ProgramGroup3Silent", EAction::Program, EGone::Silent, 3},
        TUnplugCase{"ProgramGroup4Silent", EAction::Program, EGone::Silent, 4},
        TUnplugCase{"ProgramGroup5Silent", EAction::Program, EGone::Silent, 5},
        TUnplugCase{"ProgramGroup6Silent", EAction::Program, EGone::Silent, 6},
        TUnplugCase{"ProgramGroup1PeerClosed", EAction::Program, EGone::PeerClosed, 1},
        TUnplugCase{"ProgramGroup2PeerClosed", EAction::Program, EGone::PeerClosed, 2},
        TUnplugCase{"ProgramGroup3PeerClosed", EAction::Program, EGone::PeerClosed, 3},
        TUnplugCase{"ProgramGroup4PeerClosed", EAction::Program, EGone::PeerClosed, 4},
        TUnplugCase{"ProgramGroup5PeerClosed", EAction::Program, EGone::PeerClosed, 5},
        TUnplugCase{"ProgramGroup6PeerClosed", EAction::Program, EGone::PeerClosed, 6},
        TUnplugCase{"ReadDumpSilent", EAction::Read, EGone::Silent, 2},
        TUnplugCase{"ReadDumpPeerClosed", EAction::Read, EGone::PeerClosed, 2},
        TUnplugCase{"VerifyDumpSilent", EAction::Verify, EGone::Silent, 4},
        TUnplugCase{"VerifyDumpPeerClosed", EAction::Verify, EGone::PeerClosed, 4}),
    [](const ::testing::TestParamInfo<TUnplugCase>& Info) { return std::string(Info.param.Name); });

// The adapter is unplugged and comes back under another number, a port that
// was not there when the program started: the window finds the monitor on
// it and programs it, without a restart.
TEST_F(MainWindowAdapter, AMonitorBackUnderAnotherPortNumberIsFoundAndProgrammed)
{
    ComPaths[2] = LinkOf(2);
    zelsim::TSimMonitor& m = StartWith(zelsim::TSimBus::Fast);
    ASSERT_TRUE(WaitForLog(Connected));
    GoAway(EGone::PeerClosed);
    ASSERT_TRUE(WaitUntil([&] { return Main->ConnectionState == 0; }, 30000));

    Bus->Start(zelsim::TSimBus::Fast);
    ASSERT_TRUE(PointLink(LinkOf(2), Bus->SlavePath()));
    ASSERT_TRUE(WaitUntil([&] { return Main->ConnectionState == 5 && Count(Connected) == 2; }, 30000))
        << ::testing::PrintToString(Log());
    EXPECT_EQ(Main->StatusLabel->text(), QString::fromUtf8("Open: COM2 \xC2\xB7 1 device answering"));

    Main->ClearLog();
    Main->Button5->click();
    EXPECT_EQ(ActionLines(), (std::vector<QString>{"Programming device...", "Device programmed successfully!"}));
    EXPECT_EQ(m.State().Functions[0], PresetCode);
    EXPECT_EQ(Records().back().Port, "COM2");
    EXPECT_TRUE(Errors.empty()) << (Errors.empty() ? "" : Errors.front().toStdString());
}
