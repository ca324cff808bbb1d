#include "platform/SerialPort.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

size_t TParmrkDecoder::Decode(const uint8_t* In, size_t Count, uint8_t* Out, bool& Marked)
{
    size_t n = 0;
    for (size_t i = 0; i < Count; ++i) {
        const uint8_t b = In[i];
        switch (State) {
        case 0:
            if (b == 0xFF)
                State = 1;
            else
                Out[n++] = b;
            break;
        case 1:
            if (b == 0x00) {
                State = 2;
                break;
            }
            // 0xFF 0xFF is a real 0xFF. Anything else cannot follow a mark;
            // keep both bytes rather than lose one.
            Out[n++] = 0xFF;
            State = 0;
            if (b != 0xFF)
                Out[n++] = b;
            break;
        default: // the bad byte itself
            Marked = true;
            State = 0;
            break;
        }
    }
    return n;
}

namespace {

struct TBaudRate {
    uint32_t Rate;
    speed_t Code;
};
constexpr TBaudRate BaudRates[] = {
    {300, B300}, {600, B600}, {1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

uint32_t RateOf(speed_t Code)
{
    for (const auto& b : BaudRates)
        if (b.Code == Code)
            return b.Rate;
    return 0;
}

bool CodeOf(uint32_t Rate, speed_t& Code)
{
    for (const auto& b : BaudRates)
        if (b.Rate == Rate) {
            Code = b.Code;
            return true;
        }
    return false;
}

struct TDataBits {
    uint8_t Bits;
    tcflag_t Size;
};
constexpr TDataBits DataBitSizes[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};

// UNIX98 pseudo-terminal slaves (/dev/pts/N).
bool IsPseudoTerminal(int Fd)
{
    struct stat st {};
    if (fstat(Fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

bool SameTermios(const termios& A, const termios& B, tcflag_t IgnoredControlFlags)
{
    if (A.c_iflag != B.c_iflag || A.c_oflag != B.c_oflag || A.c_lflag != B.c_lflag ||
        (A.c_cflag & ~IgnoredControlFlags) != (B.c_cflag & ~IgnoredControlFlags))
        return false;
    if (cfgetispeed(&A) != cfgetispeed(&B) || cfgetospeed(&A) != cfgetospeed(&B))
        return false;
    for (size_t i = 0; i < NCCS; ++i)
        if (A.c_cc[i] != B.c_cc[i])
            return false;
    return true;
}

class TLinuxSerialPort final : public TSerialPort {
public:
    explicit TLinuxSerialPort(int Fd) : Fd(Fd), Pty(IsPseudoTerminal(Fd)) {}
    ~TLinuxSerialPort() override { Close(); }

    int Descriptor() const override { return Fd; }

    bool GetTimeouts(TSerialTimeouts& Timeouts) override
    {
        termios t{};
        const int flags = fcntl(Fd, F_GETFL);
        if (tcgetattr(Fd, &t) != 0 || flags < 0)
            return false;
        Timeouts.MinBytes = t.c_cc[VMIN];
        Timeouts.Deciseconds = t.c_cc[VTIME];
        Timeouts.NonBlocking = (flags & O_NONBLOCK) != 0;
        return true;
    }

    bool SetTimeouts(const TSerialTimeouts& Timeouts) override
    {
        termios t{};
        const int flags = fcntl(Fd, F_GETFL);
        if (tcgetattr(Fd, &t) != 0 || flags < 0)
            return false;
        t.c_cc[VMIN] = Timeouts.MinBytes;
        t.c_cc[VTIME] = Timeouts.Deciseconds;
        const int wanted = Timeouts.NonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return WriteTermios(t) && fcntl(Fd, F_SETFL, wanted) == 0;
    }

    bool GetLineSettings(TLineSettings& Settings) override
    {
        termios& t = Settings.Native;
        if (tcgetattr(Fd, &t) != 0)
            return false;
        Settings.BaudRate = RateOf(cfgetospeed(&t));
        for (const auto& d : DataBitSizes)
            if ((t.c_cflag & CSIZE) == d.Size)
                Settings.DataBits = d.Bits;
        Settings.Parity = !(t.c_cflag & PARENB) ? TParity::None : (t.c_cflag & PARODD) ? TParity::Odd : TParity::Even;
        Settings.StopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
        Settings.Flow = (t.c_cflag & CRTSCTS) ? TFlowControl::RtsCts
            : (t.c_iflag & IXON)              ? TFlowControl::XonXoff
                                              : TFlowControl::None;
        return true;
    }

    bool SetLineSettings(const TLineSettings& Settings) override
    {
        termios t = Settings.Native;
        speed_t speed{};
        if (!CodeOf(Settings.BaudRate, speed))
            return false;
        // Raw bytes: no line editing, echo, signals or character translation;
        // the receiver on, modem control lines ignored, and no hang-up on close
        // (that would drop the line under the devices each time we close).
        const termios before = t;
        cfmakeraw(&t);
        t.c_iflag |= before.c_iflag & (INPCK | PARMRK); // the error watch is set on its own
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~(HUPCL | CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        t.c_cc[VMIN] = before.c_cc[VMIN];
        t.c_cc[VTIME] = before.c_cc[VTIME];
        for (const auto& d : DataBitSizes)
            if (d.Bits == Settings.DataBits)
                t.c_cflag |= d.Size;
        if (Settings.Parity != TParity::None)
            t.c_cflag |= PARENB | (Settings.Parity == TParity::Odd ? PARODD : 0);
        if (Settings.StopBits == 2)
            t.c_cflag |= CSTOPB;
        if (Settings.Flow == TFlowControl::RtsCts)
            t.c_cflag |= CRTSCTS;
        if (Settings.Flow == TFlowControl::XonXoff)
            t.c_iflag |= IXON | IXOFF;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        return WriteTermios(t);
    }

    void SetModemLines(bool Rts, bool Dtr) override
    {
        // In this order, RTS first; a pseudo-terminal has no modem lines (ENOTTY).
        int rts = TIOCM_RTS;
        int dtr = TIOCM_DTR;
        (void)ioctl(Fd, Rts ? TIOCMBIS : TIOCMBIC, &rts);
        (void)ioctl(Fd, Dtr ? TIOCMBIS : TIOCMBIC, &dtr);
    }

    bool SetErrorWatch(bool On) override
    {
        termios t{};
        if (tcgetattr(Fd, &t) != 0)
            return false;
        // Bad bytes marked in-band, never stripped to seven bits or dropped.
        t.c_iflag &= ~(ISTRIP | IGNPAR | INPCK | PARMRK);
        if (On)
            t.c_iflag |= INPCK | PARMRK;
        if (!WriteTermios(t))
            return false;
        Watching = On;
        Decoder.Reset();
        HaveCounters = On && ReadCounters(Counters);
        return true;
    }

    bool SetWakeByte(int Byte) override
    {
        termios t{};
        if (tcgetattr(Fd, &t) != 0)
            return false;
        if (Byte < 0) {
            t.c_lflag &= ~ICANON;
            return WriteTermios(t);
        }
        // The line discipline's line mode, with Byte as the end of a line and
        // every editing, signal and flow character switched off, so that it
        // passes each byte on as it came and wakes the reader once per frame
        // instead of once per byte (at 2400 baud, a wake every 4.6 ms).
        t.c_lflag |= ICANON;
        t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
        t.c_iflag &= ~(IUTF8 | ICRNL | INLCR | IGNCR | IUCLC);
        for (const int c : {VINTR, VQUIT, VERASE, VKILL, VEOF, VEOL2, VSUSP, VREPRINT, VDISCARD, VWERASE, VLNEXT})
            t.c_cc[c] = _POSIX_VDISABLE;
        t.c_cc[VEOL] = static_cast<cc_t>(Byte);
        return WriteTermios(t);
    }

    TLineErrors TakeLineErrors() override
    {
        TLineErrors e;
        serial_icounter_struct now{};
        if (!HaveCounters || !ReadCounters(now))
            return e;
        // The counters only grow; what matters is whether they moved.
        e.Parity = now.parity != Counters.parity;
        e.Framing = now.frame != Counters.frame;
        e.BufferOverrun = now.buf_overrun != Counters.buf_overrun;
        e.Overrun = now.overrun != Counters.overrun;
        Counters = now;
        return e;
    }

    bool Purge(bool Input, bool Output) override
    {
        if (!Input && !Output)
            return true;
        if (Input)
            Decoder.Reset();
        return tcflush(Fd, Input && Output ? TCIOFLUSH : Input ? TCIFLUSH : TCOFLUSH) == 0;
    }

    bool InputWaiting(size_t& Count) override
    {
        int n = 0;
        if (ioctl(Fd, FIONREAD, &n) != 0)
            return false;
        Count = static_cast<size_t>(n);
        return true;
    }

    TReadResult Read(uint8_t* Buffer, size_t Count) override
    {
        const ssize_t n = read(Fd, Buffer, Count);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return {TReadStatus::Ok, 0};
            return {errno == EIO || errno == ENXIO || errno == ENODEV ? TReadStatus::Gone : TReadStatus::Failed, 0};
        }
        if (!Watching)
            return {TReadStatus::Ok, static_cast<size_t>(n)};
        bool marked = false;
        const size_t kept = Decoder.Decode(Buffer, static_cast<size_t>(n), Buffer, marked);
        return {marked ? TReadStatus::LineError : TReadStatus::Ok, kept};
    }

    TWriteResult Write(const uint8_t* Buffer, size_t Count, int TimeoutMs) override
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
        size_t done = 0;
        while (done < Count) {
            const ssize_t n = write(Fd, Buffer + done, Count - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return {TWriteStatus::Failed, done};
            // The output queue is full: wait for room, within the time left.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return {TWriteStatus::TimedOut, done};
            pollfd p{Fd, POLLOUT, 0};
            const int r = poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno != EINTR)
                return {TWriteStatus::WaitFailed, done};
            if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                return {TWriteStatus::Failed, done};
        }
        return {TWriteStatus::Written, done};
    }

    bool Close() override
    {
        if (Fd < 0)
            return true;
        (void)ioctl(Fd, TIOCNXCL);
        (void)flock(Fd, LOCK_UN);
        const int r = close(Fd);
        Fd = -1;
        return r == 0;
    }

private:
    // Writes only what differs. A pseudo-terminal keeps no parity, and
    // refuses (EINVAL) a write whose only change is parity: such a write
    // would change nothing there, so it is skipped.
    bool WriteTermios(const termios& Wanted)
    {
        termios current{};
        if (tcgetattr(Fd, &current) != 0)
            return false;
        if (SameTermios(current, Wanted, Pty ? (PARENB | PARODD | CMSPAR) : 0))
            return true;
        return tcsetattr(Fd, TCSANOW, &Wanted) == 0;
    }

    bool ReadCounters(serial_icounter_struct& C) const
    {
        // ENOTTY or EINVAL: the driver keeps no counters (pseudo-terminals).
        return ioctl(Fd, TIOCGICOUNT, &C) == 0;
    }

    int Fd;
    const bool Pty;
    bool Watching = false;
    TParmrkDecoder Decoder;
    bool HaveCounters = false;
    serial_icounter_struct Counters{};
};

std::string SystemText(int Errno)
{
    char buffer[256];
    return strerror_r(Errno, buffer, sizeof buffer); // the GNU form returns the text
}

// A serial node whose driver found no UART behind it (an 8250 port of type
// 0): /dev/ttyS1 to ttyS3 exist on most machines without hardware.
bool NoHardwareBehind(const std::string& Path)
{
    struct stat st {};
    if (stat(Path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    std::ifstream type("/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) +
                       "/type");
    std::string value;
    return std::getline(type, value) && value == "0";
}

TPortOpenError OpenErrorOf(int Errno, const std::string& Path)
{
    TPortOpenError e;
    e.Errno = Errno;
    e.SystemText = SystemText(Errno);
    switch (Errno) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO:
        e.Kind = TPortOpenFailure::Absent;
        break;
    case EACCES:
        // Refused before the driver could say that nothing is there.
        e.Kind = NoHardwareBehind(Path) ? TPortOpenFailure::Absent : TPortOpenFailure::Denied;
        break;
    case EBUSY:
    case EWOULDBLOCK: // our lock, held elsewhere
        e.Kind = TPortOpenFailure::Busy;
        break;
    case ENOTTY:
        e.Kind = TPortOpenFailure::NotSerial;
        break;
    default:
        e.Kind = TPortOpenFailure::Other;
        break;
    }
    return e;
}

// Opens without becoming the controlling terminal and without waiting for
// carrier; takes the advisory lock that other serial programs honour.
int OpenLocked(const std::string& Path, TPortOpenError& Error)
{
    const int fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Error = OpenErrorOf(errno, Path);
        return -1;
    }
    int failure = 0;
    if (!isatty(fd))
        failure = ENOTTY;
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        failure = errno;
    if (failure) {
        close(fd);
        Error = OpenErrorOf(failure, Path);
        return -1;
    }
    return fd;
}

} // namespace

std::unique_ptr<TSerialPort> OpenSerialPort(const std::string& Path, TPortOpenError& Error)
{
    Error = {};
    const int fd = OpenLocked(Path, Error);
    if (fd < 0)
        return nullptr;
    // Keeps out later opens that ignore the lock (root excepted).
    if (ioctl(fd, TIOCEXCL) != 0) {
        Error = OpenErrorOf(errno, Path);
        close(fd);
        return nullptr;
    }
    return std::make_unique<TLinuxSerialPort>(fd);
}

TPortOpenError ProbeSerialPort(const std::string& Path)
{
    TPortOpenError error;
    const int fd = OpenLocked(Path, error);
    if (fd >= 0)
        close(fd);
    return error;
}

namespace {

TPortHolder ProcessOf(const fs::path& ProcRoot, const std::string& Pid)
{
    std::ifstream comm(ProcRoot / Pid / "comm");
    std::string name;
    std::getline(comm, name);
    return {Pid, name};
}

// The processes that hold our kind of lock on the node: /proc/locks names
// them for every user ("1: FLOCK  ADVISORY  WRITE 1234 00:1a:3 0 EOF", the
// device in hex, the inode in decimal).
std::vector<TPortHolder> LockHolders(const struct stat& Node, const fs::path& ProcRoot)
{
    std::vector<TPortHolder> holders;
    std::ifstream locks(ProcRoot / "locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, type, mode, access, pid, where;
        if (!(fields >> id >> type >> mode >> access >> pid >> where) || type != "FLOCK")
            continue; // waiters ("->") and other kinds of lock
        unsigned major_ = 0, minor_ = 0;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &major_, &minor_, &inode) != 3 || major_ != major(Node.st_dev) ||
            minor_ != minor(Node.st_dev) || inode != Node.st_ino)
            continue;
        if (std::none_of(holders.begin(), holders.end(), [&](const TPortHolder& H) { return H.Pid == pid; }))
            holders.push_back(ProcessOf(ProcRoot, pid));
    }
    return holders;
}

// Every process that has the device open, where this user may look.
std::vector<TPortHolder> OpenedBy(const struct stat& Node, const fs::path& ProcRoot)
{
    std::vector<TPortHolder> holders;
    std::error_code ec;
    for (const auto& process : fs::directory_iterator(ProcRoot, ec)) {
        const std::string pid = process.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code fdError;
        // Another user's descriptors stay hidden unless we are root.
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
            struct stat st {};
            if (stat(fd.path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == Node.st_rdev) {
                holders.push_back(ProcessOf(ProcRoot, pid));
                break;
            }
        }
    }
    return holders;
}

} // namespace

std::string TPortHolder::Text() const { return "process " + Pid + (Name.empty() ? "" : " (" + Name + ")"); }

std::vector<TPortHolder> PortHolders(const std::string& Path, const std::string& ProcRoot)
{
    struct stat node {};
    if (stat(Path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode))
        return {};
    std::vector<TPortHolder> holders = LockHolders(node, ProcRoot);
    // The tty's exclusive mode leaves no such record.
    return holders.empty() ? OpenedBy(node, ProcRoot) : holders;
}

TPortGroup PortGroup(const std::string& Path)
{
    TPortGroup group;
    struct stat st {};
    if (stat(Path.c_str(), &st) != 0)
        return group;
    group.MayReadWrite = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    std::vector<char> buffer(4096);
    struct group entry {};
    struct group* found = nullptr;
    if (getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        group.Name = found->gr_name;
    else
        group.Name = std::to_string(st.st_gid);
    return group;
}
