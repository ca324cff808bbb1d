/*
 * Checks a serial link end to end over pseudo-terminals: a test writes frames on the master side,
 * the link's receive thread reads the slave side, and messages come back through Received on the
 * main thread. Each port the fixture opens sits in a wrapper ruled by the shared Control, through
 * which a test refuses single steps, injects errors and counts reads. WaitUntil runs the event
 * loop that deliveries need, while SpinUntil leaves them queued. Further tests take port names,
 * settings keys, failure texts, mark decoding and the wake byte without going through a link.
 */
#include "link/ZelLinkCOM.h"

#include "LinkFixtures.h"
#include "support/OtherProcess.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <poll.h>
#include <sys/file.h>
#include <termios.h>

#include <fstream>
#include <map>

namespace {

// A serial link whose COM ports are pseudo-terminals; every port it opens
// goes through a TControlledPort that the test holds the control of.
class SerialLinkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Device.Valid()); }

    TSerialLinkOptions Options(std::map<int, std::string> Paths)
    {
        TSerialLinkOptions o;
        // The map is captured by value because the function lives on in the link's options after
        // Options has returned. A number that is not in the map gets an empty path, which stands
        // for a port without a device.
        o.DevicePath = [Paths](int Number) {
            const auto it = Paths.find(Number);
            return it == Paths.end() ? std::string() : it->second;
        };
        // The wrapper refers to the fixture's Control, so what a test sets after the port has
        // opened still takes effect. A failed open passes null on, with Error as OpenSerialPort
        // filled it.
        o.OpenPort = [this](const std::string& Path, TPortOpenError& Error) -> std::unique_ptr<TSerialPort> {
            auto port = OpenSerialPort(Path, Error);
            if (!port)
                return nullptr;
            return std::make_unique<TControlledPort>(std::move(port), Control);
        };
        o.ProbePort = ProbeSerialPort;
        return o;
    }

    std::unique_ptr<TZelLinkCOM> OpenLink()
    {
        // The handler is set before Open, since the receive thread may have a message to hand over
        // as soon as the port is open. Open is checked with EXPECT_TRUE because a fatal ASSERT
        // cannot be used in a function that returns a value.
        auto link = std::make_unique<TZelLinkCOM>(nullptr, Options({{3, Device.SlavePath}}));
        link->OnMessageReceive = Received.Handler();
        EXPECT_TRUE(link->Open("COM3"));
        return link;
    }

    bool WaitForMessages(size_t Count)
    {
        return WaitUntil([&] { return Received.Items.size() >= Count; });
    }

    // These members outlive the links, which are locals of the test bodies: a receive thread can
    // use the device, the controls and the recorder until its link is gone.
    TPty Device;
    TPortControl Control;
    TReceived Received;
};

const TZelLinkMessage Request = MakeMessage(0, 127, 0x10, {2, 44});
const TZelLinkMessage ReplyA = MakeMessage(5, 33, 0x7F, {2, 44});
const TZelLinkMessage ReplyB = MakeMessage(6, 34, 0x01, {});
const TZelLinkMessage ReplyC = MakeMessage(7, 33, 0x02, {0x7F, 0, 1});

} // namespace

TEST_F(SerialLinkTest, ListsThePortsThatExistEvenThoseThatCannotBeOpenedYet)
{
    TPty busy;
    ASSERT_TRUE(busy.Valid());
    TPortHolderProcess holder(busy.SlavePath, "portholder");
    ASSERT_TRUE(holder.Holding());

    // COM3 and COM12 share one device and both are listed, COM4 is listed although another process
    // holds it, and COM5 is left out because its path does not exist. That makes three names, in
    // number order, at indexes 0 to 2; an index outside that range gives an empty name.
    TZelLinkCOM link(nullptr, Options({{3, Device.SlavePath}, {4, busy.SlavePath}, {5, "/dev/quarnel-absent"},
                                        {12, Device.SlavePath}}));

    ASSERT_EQ(link.PortCount(), 3);
    EXPECT_EQ(link.PortName(0), "COM3");
    EXPECT_EQ(link.PortName(1), "COM4");
    EXPECT_EQ(link.PortName(2), "COM12");
    EXPECT_EQ(link.PortName(3), "");
    EXPECT_EQ(link.PortName(-1), "");
    // The busy port is taken up once it is free.
    EXPECT_THROW(link.Open("COM4"), EOpenCommError);
    holder.Release();
    EXPECT_TRUE(link.Open("COM4"));
}

TEST_F(SerialLinkTest, SendsFramesAndDeliversMessagesInOrderOnTheMainThread)
{
    auto link = OpenLink();
    EXPECT_TRUE(link->SendMessage("COM3", Request));
    EXPECT_EQ(Device.Read(FrameBytes(Request).size()), FrameBytes(Request));

    // Two frames in one write, then a third; the end bytes (0xFF) survive
    // the error marking that doubles them on the way in.
    Device.Write(Concat({FrameBytes(ReplyA), FrameBytes(ReplyB)}));
    Device.Write(FrameBytes(ReplyC));
    ASSERT_TRUE(WaitForMessages(3));
    EXPECT_EQ(Received.Messages(), (std::vector<TZelLinkMessage>{ReplyA, ReplyB, ReplyC}));
    EXPECT_EQ(Received.Items[0].first, "COM3");
    EXPECT_TRUE(Received.AllOnMainThread);
}

TEST_F(SerialLinkTest, AssemblesAFrameSplitAcrossReads)
{
    // With the wake byte refused the open still succeeds. Otherwise the first three bytes, which
    // hold no end byte, would stay unread and the wait for BytesRead to reach 3 would run out.
    Control.Refuse = "SetWakeByte"; // a port that wakes at every byte
    auto link = OpenLink();
    const TBytes frame = FrameBytes(ReplyA);
    Device.Write(TBytes(frame.begin(), frame.begin() + 3));
    // Waiting for the first three bytes to be read forces the split; without it both writes could
    // be taken in one read.
    ASSERT_TRUE(WaitUntil([&] { return Control.BytesRead.load() == 3; }));
    EXPECT_TRUE(Received.Items.empty());
    Device.Write(TBytes(frame.begin() + 3, frame.end()));
    ASSERT_TRUE(WaitForMessages(1));
    EXPECT_EQ(Received.Messages(), std::vector<TZelLinkMessage>{ReplyA});
}

TEST_F(SerialLinkTest, SpoiltBytesDropTheFrameInProgressButAnOverrunDoesNot)
{
    struct Case {
        const char* Name;
        // The flags stand in the order parity, framing, receive buffer overrun, hardware overrun,
        // as the case names below show.
        TLineErrors Errors;
        // True when the error comes as a mark in the bytes of a read, false when the port reports
        // it as a pending line error.
        bool Marked;
        bool FrameSurvives;
    };
    const Case cases[] = {
        {"parity", {true, false, false, false}, false, false},
        {"framing", {false, true, false, false}, false, false},
        {"receive buffer overrun", {false, false, true, false}, false, false},
        {"byte marked in the data", {}, true, false},
        {"hardware overrun alone", {false, false, false, true}, false, true},
    };
    const TZelLinkMessage fresh = MakeMessage(1, 2, 3, {});
    Control.Refuse = "SetWakeByte"; // the error falls between the frame's reads
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The fixture is shared by all rounds, so the messages and counters start afresh here.
        // This comes before OpenLink, while no receive thread is running that could still change
        // them.
        Received.Items.clear();
        Control.ErrorsReported = 0;
        Control.BytesRead = 0;
        auto link = OpenLink();
        const TBytes frame = FrameBytes(ReplyA);
        Device.Write(TBytes(frame.begin(), frame.begin() + 3));
        ASSERT_TRUE(WaitUntil([&] { return Control.BytesRead.load() == 3; }));

        // The error is armed before the rest of the frame is written, so it falls between the two
        // parts. Errors is filled in first, because the receive thread may act on it as soon as
        // PendingErrors is set.
        Control.Errors = c.Errors;
        if (c.Marked)
            Control.MarkNextRead = true;
        else
            Control.PendingErrors = true;
        Device.Write(TBytes(frame.begin() + 3, frame.end()));
        // The fresh frame must not be written before the error has been dealt with, or a purge
        // meant for the spoilt frame could take it too.
        ASSERT_TRUE(WaitUntil([&] { return Control.ErrorsReported.load() == 1; }));
        // The rest of the spoilt frame may be purged or read; either way
        // only the next start byte begins a frame again.
        Device.Write(FrameBytes(fresh));
        // Looks at the last message, not at the count, because a hardware overrun leaves two
        // messages, ReplyA and fresh, and the other errors leave one.
        ASSERT_TRUE(WaitUntil([&] { return !Received.Items.empty() && Received.Items.back().second == fresh; }));
        const auto expected = c.FrameSurvives ? std::vector<TZelLinkMessage>{ReplyA, fresh}
                                              : std::vector<TZelLinkMessage>{fresh};
        EXPECT_EQ(Received.Messages(), expected);
        // Ends this round's thread and frees the device before the next round resets the counters
        // and opens it again.
        link.reset();
    }
}

// The pseudo-terminal starts with the kernel's defaults for a terminal, flow
// control characters and line editing included, as a serial port does.
TEST_F(SerialLinkTest, EveryDataByteValueArrivesAsSent)
{
    auto link = OpenLink();
    std::vector<TZelLinkMessage> sent;
    // Two frames of 64 data bytes cover 0 to 0x3F and 0x40 to 0x7F. The counter goes 0, 0x40, 0x80
    // and stops there, well before a uint8_t would wrap.
    for (uint8_t first = 0; first < 0x80; first += 0x40) {
        std::vector<uint8_t> data;
        for (int b = first; b < first + 0x40; ++b)
            data.push_back(static_cast<uint8_t>(b));
        sent.push_back(MakeMessage(5, 33, 0x7F, data));
        Device.Write(FrameBytes(sent.back()));
    }
    ASSERT_TRUE(WaitForMessages(sent.size()));
    EXPECT_EQ(Received.Messages(), sent);
}

TEST_F(SerialLinkTest, AFrameIsReadWhenItHasEndedNotByteByByte)
{
    auto link = OpenLink();
    // A data byte of 10 ends the driver's wait early; the frame is whole all the same.
    const TZelLinkMessage withNewline = MakeMessage(5, 33, 0x7F, {10, 44, 10});
    for (const TZelLinkMessage& msg : {ReplyA, withNewline, ReplyC}) {
        // Each frame in two writes: what comes before its end byte waits.
        const TBytes frame = FrameBytes(msg);
        Device.Write(TBytes(frame.begin(), frame.end() - 1));
        Device.Write({frame.back()});
    }
    // ReplyA and ReplyC take one read each, and withNewline takes three for its two newlines and
    // its end byte: 1 + 3 + 1 = 5. The reads are counted only after the third message has arrived,
    // when all of them are done.
    ASSERT_TRUE(WaitForMessages(3));
    EXPECT_EQ(Received.Messages(), (std::vector<TZelLinkMessage>{ReplyA, withNewline, ReplyC}));
    // One read for each frame, and one more for each newline inside a frame.
    EXPECT_EQ(Control.ReadsWithBytes.load(), 5u);
}

TEST_F(SerialLinkTest, CloseWithADeliveryQueuedReturnsAndNothingOfThePortIsDeliveredAfter)
{
    auto link = OpenLink();
    // SpinUntil keeps the main thread from carrying out the delivery, so Close meets it still
    // waiting. Unlike a bare Stop with the handler set, Close must drop what is queued, and
    // draining events afterwards would bring out anything it left.
    Device.Write(Concat({FrameBytes(ReplyA), FrameBytes(ReplyB)}));
    // The event loop does not run: the thread blocks in its hand-over.
    ASSERT_TRUE(SpinUntil([&] { return Control.BytesRead.load() > 0; }));
    EXPECT_TRUE(link->Close("COM3"));
    EXPECT_FALSE(link->IsOpen("COM3"));
    DrainEvents();
    EXPECT_TRUE(Received.Items.empty());
}

TEST_F(SerialLinkTest, ClosingThePortFromItsOwnDeliveryEndsItsDeliveries)
{
    auto link = OpenLink();
    bool closed = false;
    // Close is called from inside the delivery that the receive thread is waiting on, so it has to
    // return although that delivery has not finished. ReplyB and ReplyC came in the same write and
    // must not follow.
    Received.After = [&](const std::string& Port) { closed = link->Close(Port); };
    Device.Write(Concat({FrameBytes(ReplyA), FrameBytes(ReplyB), FrameBytes(ReplyC)}));
    ASSERT_TRUE(WaitForMessages(1));
    EXPECT_TRUE(closed);
    DrainEvents();
    EXPECT_EQ(Received.Items.size(), 1u);
    EXPECT_FALSE(link->IsOpen("COM3"));
}

TEST_F(SerialLinkTest, UnknownPortsAreNotSentToOrClosedAndNothingIsTouched)
{
    auto link = OpenLink();
    // One name has no open port, one differs only in case and one is empty. All three give false
    // without an exception, so port names are matched case-sensitively.
    for (const char* port : {"COM4", "com3", ""}) {
        EXPECT_FALSE(link->SendMessage(port, Request)) << port;
        EXPECT_FALSE(link->Close(port)) << port;
    }
    EXPECT_EQ(Control.Writes.load(), 0u);
    EXPECT_TRUE(link->IsOpen("COM3"));
    Device.Write(FrameBytes(ReplyA));
    EXPECT_TRUE(WaitForMessages(1));
}

TEST_F(SerialLinkTest, OpenFailuresRaiseTheirTextsAndLeaveThePortFree)
{
    struct Case {
        const char* Refuse;
        const char* Text;
    };
    const Case cases[] = {
        {"GetTimeouts", "Error retrieving communication time-out parameters!"},
        {"SetTimeouts", "Error setting communication time-out parameters!"},
        {"GetLineSettings", "Error retrieving communication control settings!"},
        {"SetLineSettings", "Error setting communication control settings!"},
        {"SetErrorWatch", "Error setting communication mask!"},
    };
    // One link serves all five rounds and the last open. A step that failed without letting go of
    // the device would make the next open fail for another reason, and the text would not match.
    TZelLinkCOM link(nullptr, Options({{3, Device.SlavePath}}));
    for (const auto& c : cases) {
        Control.Refuse = c.Refuse;
        try {
            link.Open("COM3");
            ADD_FAILURE() << c.Refuse << " did not fail the open";
        } catch (const EGeneralCommError& e) {
            EXPECT_STREQ(e.what(), c.Text);
        }
        EXPECT_FALSE(link.IsOpen("COM3")) << c.Refuse;
    }
    Control.Refuse.clear();
    EXPECT_TRUE(link.Open("COM3")) << "the failed opens left the port held";
}

TEST_F(SerialLinkTest, BusyOrAbsentPortsCannotBeOpened)
{
    TPty busy;
    ASSERT_TRUE(busy.Valid());
    TZelLinkCOM link(nullptr, Options({{3, busy.SlavePath}, {4, "/dev/quarnel-absent"}}));
    // A flock lock belongs to the open file description, so this second descriptor shuts the link
    // out even though both are in the same process. O_NOCTTY keeps the terminal from becoming the
    // controlling terminal of the test.
    const int holder = open(busy.SlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    // COM3 is locked, COM4 leads to a path that does not exist, COM5 has no path and LPT1 is no
    // COM name. Only the first counts as present, so Absent is expected to be true for the other
    // three.
    for (const char* port : {"COM3", "COM4", "COM5", "LPT1"}) {
        try {
            link.Open(port);
            ADD_FAILURE() << port << " opened";
        } catch (const EOpenCommError& e) {
            EXPECT_STREQ(e.what(), "Error creating communication handle!");
            EXPECT_EQ(e.Fault().Absent, std::string(port) != "COM3") << port;
        }
        EXPECT_FALSE(link.IsOpen(port));
    }
    close(holder);
}

// Each reason comes with the port, its device and what to do about it.
TEST_F(SerialLinkTest, AnOpenFailureSaysWhyAndWhatToDo)
{
    TPty busy;
    ASSERT_TRUE(busy.Valid());
    QTemporaryDir dir;
    const std::string file = dir.filePath("not-a-port").toStdString();
    // The temporary stream is closed at the end of the statement, so an ordinary file is in place
    // for COM5. COM6 gets the directory itself, which the system refuses to open for writing.
    std::ofstream(file) << "text";
    const std::string folder = dir.path().toStdString();
    TPortHolderProcess holder(busy.SlavePath, "portholder");
    ASSERT_TRUE(holder.Holding());
    const std::string pid = std::to_string(holder.Process());

    struct Case {
        const char* Port;
        bool Absent;
        std::string Text;
    };
    const Case cases[] = {
        {"COM3", false,
         "COM3 (" + busy.SlavePath + ") is busy: process " + pid + " (portholder) holds it. It is opened as soon as it is free."},
        {"COM4", true, "COM4 (/dev/quarnel-absent) does not exist."},
        {"COM5", false, "COM5 (" + file + ") is not a serial port; check the COM5 entry of the settings file."},
        {"COM6", false, "COM6 (" + folder + ") cannot be opened: Is a directory."},
    };
    TZelLinkCOM link(nullptr, Options({{3, busy.SlavePath}, {4, "/dev/quarnel-absent"}, {5, file}, {6, folder}}));
    for (const Case& c : cases) {
        try {
            link.Open(c.Port);
            ADD_FAILURE() << c.Port << " opened";
        } catch (const EOpenCommError& e) {
            // what() is the same for each reason; the details that tell them apart are in Fault().
            EXPECT_STREQ(e.what(), "Error creating communication handle!");
            EXPECT_EQ(e.Fault().Absent, c.Absent) << c.Port;
            EXPECT_EQ(e.Fault().Text, c.Text);
        }
    }
    // Once free, the port opens and says nothing more.
    holder.Release();
    EXPECT_TRUE(link.Open("COM3"));
}

// Root may open anything, so the refusal is seen by an unprivileged user.
TEST_F(SerialLinkTest, AUserWhoMayNotOpenThePortIsToldToJoinTheGroupThatOwnsIt)
{
    TPty guarded;
    ASSERT_TRUE(guarded.Valid());
    ASSERT_TRUE(MakeUnopenable(guarded.SlavePath));
    const std::string path = guarded.SlavePath;
    std::string seen;
    // The callback's findings come back as one string in seen, and the checks are made on that
    // afterwards. Its fields are split by bars: opened or refused, the system's text, the kind
    // found by the probe, the number of ports listed, and the fault text.
    ASSERT_TRUE(RunUnprivileged([&] {
        TPortOpenError error;
        const bool opened = OpenSerialPort(path, error) != nullptr;
        std::string text = std::string(opened ? "opened" : "refused") + "|" + error.SystemText + "|" +
            (ProbeSerialPort(path).Kind == TPortOpenFailure::Denied ? "denied" : "other") + "|";
        TZelLinkCOM link(nullptr, Options({{1, path}}));
        text += std::to_string(link.PortCount()) + "|";
        try {
            link.Open("COM1");
        } catch (const EOpenCommError& e) {
            text += e.Fault().Text;
        }
        return text;
    }, seen));
    const std::string fix = "COM1 (" + path + ") cannot be opened: Permission denied; add your user to the group that owns " +
        path + " (usually dialout) and log in again";
    // The last bar splits the string: before it stand the four short fields, after it the fault
    // text. The port count of 1 shows that a port the user may not open is listed all the same.
    // Had Open succeeded, the fault text would be empty and the next check would fail.
    EXPECT_EQ(seen.substr(0, seen.rfind('|') + 1), "refused|Permission denied|denied|1|") << seen;
    EXPECT_EQ(seen.substr(seen.rfind('|') + 1, fix.size()), fix) << seen;
    // How the text ends depends on the group that owns the device, so the ending is compared only
    // in a run as root, where that group is root.
    if (RunningAsRoot()) {
        EXPECT_EQ(seen.substr(seen.rfind('|') + 1 + fix.size()),
                  "; its group root may not read and write it either: ask your administrator for access.");
    }
}

// The tty's exclusive mode keeps out everyone but root. Who set it shows only
// in the holder's descriptors, which another user may not look at.
TEST_F(SerialLinkTest, APortInAnotherUsersExclusiveModeIsHeldByAnotherProgram)
{
    TPty exclusive;
    ASSERT_TRUE(exclusive.Valid());
    // Read and write for everybody takes the permission bits out of play, so that the refusal can
    // come only from the exclusive mode the holder sets.
    ASSERT_EQ(chmod(exclusive.SlavePath.c_str(), 0666), 0);
    TPortHolderProcess holder(exclusive.SlavePath, "exclusive", true);
    ASSERT_TRUE(holder.Holding());
    const std::string path = exclusive.SlavePath;
    std::string seen;
    ASSERT_TRUE(RunUnprivileged([&] {
        TZelLinkCOM link(nullptr, Options({{2, path}}));
        try {
            link.Open("COM2");
            // Made a std::string explicitly because both returns of the lambda must deduce the
            // same type, and the other one returns the fault's text.
            return std::string("opened");
        } catch (const EOpenCommError& e) {
            return e.Fault().Text;
        }
    }, seen));
    const std::string busy = "COM2 (" + path + ") is busy: ";
    EXPECT_EQ(seen.substr(0, busy.size()), busy);
    // Only in a run as root do the holder and the callback belong to different users. Otherwise
    // the holder's descriptors may be readable and the text may name it, so just the beginning is
    // compared.
    if (RunningAsRoot()) {
        EXPECT_EQ(seen, busy + "another program holds it. It is opened as soon as it is free.");
    }
}

TEST(PortOpenFailure, NamesTheGroupOrTheHoldersWhereTheyAreKnown)
{
    const auto error = [](TPortOpenFailure Kind, int Errno, const char* Text) {
        return TPortOpenError{Kind, Errno, Text};
    };
    const TPortOpenError denied = error(TPortOpenFailure::Denied, EACCES, "Permission denied");
    const TPortOpenError busy = error(TPortOpenFailure::Busy, EBUSY, "Device or resource busy");
    const std::string fix = "COM2 (/dev/ttyS1) cannot be opened: Permission denied; add your user to the group that "
                            "owns /dev/ttyS1 (usually dialout) and log in again";
    struct Case {
        TPortOpenError Error;
        // With no holder known the text speaks of another program. Two holders are joined with a
        // comma, and the verb changes from "holds" to "hold".
        std::vector<std::string> Holders;
        // The group is named only if it is known and is not dialout, which the advice already
        // mentions. So uucp adds a clause, while dialout and the empty name leave the text as it
        // is.
        TPortGroup Group;
        std::string Text;
    };
    const Case cases[] = {
        {denied, {}, {"dialout", true}, fix + "."},
        {denied, {}, {"uucp", true}, fix + "; here that group is uucp."},
        {denied, {}, {"", false}, fix + "."},
        {busy, {}, {}, "COM2 (/dev/ttyS1) is busy: another program holds it. It is opened as soon as it is free."},
        {busy, {"process 7 (minicom)", "process 9 (screen)"}, {},
         "COM2 (/dev/ttyS1) is busy: process 7 (minicom), process 9 (screen) hold it. It is opened as soon as it is free."},
        {error(TPortOpenFailure::Other, EPERM, "Operation not permitted"), {}, {},
         "COM2 (/dev/ttyS1) cannot be opened: Operation not permitted."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescribePortOpenFailure("COM2", "/dev/ttyS1", c.Error, c.Holders, c.Group).Text, c.Text);
}

TEST_F(SerialLinkTest, CloseFailuresRaiseTheirTextsAfterLettingGoOfThePort)
{
    struct Case {
        const char* Refuse;
        const char* Text;
        // Tells which exception type is expected: ECloseCommError for the failed closing of the
        // handle itself, EGeneralCommError for the steps before it.
        bool CloseError;
    };
    const Case cases[] = {
        {"SetErrorWatch", "Error setting communication mask!", false},
        {"SetTimeouts", "Error restoring communication time-out parameters!", false},
        {"Purge", "Error clearing Buffers!", false},
        {"Close", "Error closing communication handle!", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Refuse);
        Control.Refuse.clear();
        auto link = OpenLink();
        // Set only after the link is open, because opening also uses SetErrorWatch and SetTimeouts
        // and would fail on them first.
        Control.Refuse = c.Refuse;
        try {
            link->Close("COM3");
            ADD_FAILURE() << "closed without an error";
        } catch (const ECloseCommError& e) {
            EXPECT_TRUE(c.CloseError);
            EXPECT_STREQ(e.what(), c.Text);
        } catch (const EGeneralCommError& e) {
            EXPECT_FALSE(c.CloseError);
            EXPECT_STREQ(e.what(), c.Text);
        }
        // The port has to be given up even though Close threw. Opening it again through the same
        // link shows that neither the link nor the device still holds it.
        EXPECT_FALSE(link->IsOpen("COM3"));
        Control.Refuse.clear();
        EXPECT_TRUE(link->Open("COM3")) << "the port was let go of";
    }
}

TEST_F(SerialLinkTest, WriteFailuresRaiseTheirTexts)
{
    struct Case {
        TWriteResult Outcome;
        const char* Text;
    };
    // The second case reports success but only 2 bytes, fewer than the frame of Request has. Such
    // a short write must raise the same text as a time-out.
    const Case cases[] = {
        {{TWriteStatus::TimedOut, 2}, "Error writing buffer! Operation timed out."},
        {{TWriteStatus::Written, 2}, "Error writing buffer! Operation timed out."},
        {{TWriteStatus::Failed, 0}, "Error writing buffer!"},
        {{TWriteStatus::WaitFailed, 0}, "Error in event handle!"},
    };
    // The same open port is used for all four cases, so a failed write must leave it open: if it
    // did not, the next SendMessage would return false instead of throwing.
    auto link = OpenLink();
    Control.OverrideWrite = true;
    for (const auto& c : cases) {
        Control.WriteOutcome = c.Outcome;
        try {
            link->SendMessage("COM3", Request);
            ADD_FAILURE() << c.Text;
        } catch (const EWriteCommError& e) {
            EXPECT_STREQ(e.what(), c.Text);
        }
    }
}

TEST_F(SerialLinkTest, ReopensThePortRestoringTimeOutsAndKeepingTheLineSettings)
{
    TZelLinkCOM link(nullptr, Options({{3, Device.SlavePath}}));
    link.OnMessageReceive = Received.Handler();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(link.Open("COM3"));
        Device.Write(FrameBytes(ReplyA));
        // Received is not cleared between rounds, so the first round waits for one message and the
        // second for two.
        ASSERT_TRUE(WaitForMessages(static_cast<size_t>(round) + 1));
        EXPECT_TRUE(link.SendMessage("COM3", Request));
        EXPECT_EQ(Device.Read(FrameBytes(Request).size()), FrameBytes(Request));
        ASSERT_TRUE(link.Close("COM3"));

        // Device keeps the master side open, so the terminal's settings outlast the link's
        // descriptor and can be read through a new one.
        const int fd = open(Device.SlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        close(fd);
        // 1 is the value a Linux terminal starts with, so finding it here means that Close put
        // back what the link had changed. Speed and raw mode are not put back, which the next two
        // checks pin down.
        EXPECT_EQ(t.c_cc[VMIN], 1) << "time-outs restored";
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400)) << "line settings kept";
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "still raw";
    }
}

TEST_F(SerialLinkTest, ADeviceThatGoesAwayEndsItsThreadButThePortStaysOpenUntilClosed)
{
    auto link = OpenLink();
    Device.CloseMaster();
    // Closing the master hangs up the slave, and that ends the receive thread. The link still
    // counts the port as open, so the caller has to close it, and Close must succeed although the
    // device is gone.
    ASSERT_TRUE(WaitUntil([&] { return !link->IsReceiving("COM3"); }));
    EXPECT_TRUE(link->IsOpen("COM3"));
    EXPECT_TRUE(link->Close("COM3"));
    EXPECT_FALSE(link->IsOpen("COM3"));
}

TEST(SerialPortNames, ResolveToDevicePaths)
{
    const TComKeys keys = {{"COM3", "/dev/ttyUSB0"}, {"COM20", "/dev/serial/by-id/usb-bus"}};
    const TKitTtyTest kits = [](const std::string& Path) { return Path == "/dev/ttyUSB1"; };
    // COM1 to COM4 map to ttyS0 upwards, so 4 gives ttyS3. From 5 the ttyUSB devices follow, so 8
    // gives ttyUSB3, and from 9 the ttyACM devices, so 10 gives ttyACM1. A key overrides this, as
    // for 3 and 20. COM5 would be ttyUSB0, which the COM3 key has taken, and COM6 would be
    // ttyUSB1, which the kit test claims, so both are empty.
    const std::pair<int, std::string> cases[] = {
        {1, "/dev/ttyS0"},   {4, "/dev/ttyS3"},    {3, "/dev/ttyUSB0"},   {5, "" /* COM3 has it */},
        {6, ""},             {8, "/dev/ttyUSB3"},  {9, "/dev/ttyACM0"},   {10, "/dev/ttyACM1"},
        {11, ""},            {20, "/dev/serial/by-id/usb-bus"}, {99, ""},
    };
    for (const auto& [number, path] : cases)
        EXPECT_EQ(ComDevicePath(number, keys, kits), path) << "COM" << number;
}

// The COM map is read by the settings file's own rules.
TEST(SerialPortNames, KeysComeFromTheApplicationSectionOfTheSettingsFile)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("Quarnel.ini").toStdString();
    // Only two entries survive. COM1 stands in another section, com3 is accepted and stored in
    // capitals, the first of the two COM12 lines wins, COMX has no number, and the blank before
    // the equals sign keeps COM4 out. The carriage returns must not end up in the paths.
    const std::string body = "[Supported Devices]\r\nCOM1=/dev/wrong\r\n"
                             "[Application]\r\nEnabledCOMPorts=COM1,COM3\r\n"
                             "com3=/dev/ttyUSB0\r\nCOM12=/dev/ttyACM7\r\nCOM12=/dev/later\r\nCOMX=/dev/no\r\n"
                             "COM4 = /dev/spaced\r\n";
    const TComKeys expected = {{"COM3", "/dev/ttyUSB0"}, {"COM12", "/dev/ttyACM7"}};
    const std::pair<const char*, std::string> cases[] = {
        {"plain", body},
        {"after a byte-order mark", "\xEF\xBB\xBF" + body},
    };
    for (const auto& [name, content] : cases) {
        // The stream is a temporary, so the file is written out and closed before ReadComKeys
        // opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        EXPECT_EQ(ReadComKeys(path), expected) << name;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "[application]\r\nCOM3=/dev/ttyUSB0\r\n";
    EXPECT_TRUE(ReadComKeys(path).empty()) << "a header in another case is no [Application]";
    // A missing settings file gives an empty map and not an error.
    EXPECT_TRUE(ReadComKeys(dir.filePath("missing.ini").toStdString()).empty());
}

TEST(ParmrkDecoder, UndoesDoublingAndReportsMarkedBytesAcrossReads)
{
    struct Case {
        const char* Name;
        std::vector<TBytes> Reads;
        TBytes Data;
        bool Marked;
    };
    // 0xFF 0xFF stands for one 0xFF, and 0xFF 0x00 x marks x as spoilt, so x is dropped. In "mark
    // split" the first read yields 0x80 and holds back the 0xFF, the second yields nothing, and
    // the third drops 0x41 and yields 0x02.
    const Case cases[] = {
        {"plain", {{0x80, 1, 0x7F}}, {0x80, 1, 0x7F}, false},
        {"doubled end byte", {{0x80, 1, 2, 3, 0xFF, 0xFF}}, {0x80, 1, 2, 3, 0xFF}, false},
        {"doubling split", {{0x80, 0xFF}, {0xFF, 0x81}}, {0x80, 0xFF, 0x81}, false},
        {"parity mark", {{0x80, 0xFF, 0x00, 0x41, 0x02}}, {0x80, 0x02}, true},
        {"mark split", {{0x80, 0xFF}, {0x00}, {0x41, 0x02}}, {0x80, 0x02}, true},
        {"break", {{0xFF, 0x00, 0x00}}, {}, true},
    };
    for (const auto& c : cases) {
        // One decoder serves all reads of a case, because a sequence begun in one read is finished
        // from the state it keeps.
        TParmrkDecoder decoder;
        TBytes data;
        bool marked = false;
        // Each read is copied because Decode writes its result over its own input. Only the first
        // n bytes are data afterwards, and n can be 0.
        for (TBytes read : c.Reads) {
            const size_t n = decoder.Decode(read.data(), read.size(), read.data(), marked);
            data.insert(data.end(), read.begin(), read.begin() + static_cast<long>(n));
        }
        EXPECT_EQ(data, c.Data) << c.Name;
        EXPECT_EQ(marked, c.Marked) << c.Name;
    }
}

// Every byte value but the frame end crosses a port that wakes at frame ends
// untouched and unread until the end byte comes, whatever the line
// discipline would otherwise make of it; off again, each byte is readable.
TEST(SerialPortWakeByte, HoldsBytesUntilTheEndByteAndPassesEveryByteAsItCame)
{
    // With errors marked, the terminal doubles each 0xFF on the way in. The end byte must still be
    // read as a single 0xFF, so both settings expect the same bytes.
    for (const bool watch : {false, true}) {
        SCOPED_TRACE(watch ? "errors marked" : "errors not marked");
        TPty pty;
        ASSERT_TRUE(pty.Valid());
        TPortOpenError error;
        auto port = OpenSerialPort(pty.SlavePath, error);
        ASSERT_TRUE(port);
        TLineSettings line;
        ASSERT_TRUE(port->GetLineSettings(line));
        line.BaudRate = 2400;
        line.Flow = TFlowControl::None;
        ASSERT_TRUE(port->SetLineSettings(line));
        // With these time-outs a read that finds nothing returns a count of 0 at once, which is
        // what ends the loop in readAll.
        ASSERT_TRUE(port->SetTimeouts(TSerialTimeouts::ReturnAtOnce()));
        ASSERT_TRUE(port->SetErrorWatch(watch));
        ASSERT_TRUE(port->SetWakeByte(0xFF));

        const auto readable = [&](int TimeoutMs) {
            pollfd p{port->Descriptor(), POLLIN, 0};
            return poll(&p, 1, TimeoutMs) == 1;
        };
        const auto readAll = [&] {
            TBytes got;
            for (;;) {
                uint8_t buffer[512];
                const TReadResult r = port->Read(buffer, sizeof buffer);
                EXPECT_EQ(r.Status, TReadStatus::Ok);
                if (r.Count == 0)
                    return got;
                got.insert(got.end(), buffer, buffer + r.Count);
            }
        };
        // Everything but the newline and the end byte: control characters
        // that edit, signal, stop the flow or end a line elsewhere included.
        TBytes held;
        // This leaves 254 bytes, 0 to 0xFE without 10. The newline is left out because it would
        // make the port readable by itself.
        for (int b = 0; b < 0xFF; ++b)
            if (b != '\n')
                held.push_back(static_cast<uint8_t>(b));
        pty.Write(held);
        // That nothing becomes readable can only be watched for a while, here 200 ms. The waits
        // for something that must come allow 10 seconds, so a slow machine does not fail them.
        EXPECT_FALSE(readable(200)) << "readable before the end byte";
        pty.Write({0xFF});
        ASSERT_TRUE(readable(10000));
        TBytes expected = held;
        expected.push_back(0xFF);
        EXPECT_EQ(readAll(), expected);

        // -1 turns the wake byte off. The single 0x80 that follows is no end byte, so it becomes
        // readable only if bytes are no longer held back.
        ASSERT_TRUE(port->SetWakeByte(-1));
        pty.Write({0x80});
        ASSERT_TRUE(readable(10000)) << "a single byte wakes again";
        EXPECT_EQ(readAll(), TBytes{0x80});
    }
}
