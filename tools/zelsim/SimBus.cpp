#include "zelsim/SimBus.h"

#include "devices/DeviceInterfaceCommon.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace zelsim {
namespace {

constexpr size_t LogLimit = 10000;

template <typename T>
void AppendCapped(std::deque<T>& Log, const T& Item)
{
    Log.push_back(Item);
    if (Log.size() > LogLimit)
        Log.pop_front();
}

bool FaultMatches(const TFault& F, uint8_t Code, const TZelLinkMessage& Msg)
{
    return F.Times != 0 && F.Code == Code && (F.Group == 0 || (Msg.DataLength > 0 && Msg.Data[0] == F.Group));
}

// Finds the first live fault of one of the kinds that matches, and uses it up once.
const TFault* Strike(std::vector<TFault>& Faults, std::initializer_list<EFault> Kinds, const TZelLinkMessage& Msg)
{
    for (TFault& f : Faults) {
        if (std::find(Kinds.begin(), Kinds.end(), f.Kind) == Kinds.end() || !FaultMatches(f, Msg.Code, Msg))
            continue;
        if (f.Times > 0)
            --f.Times;
        return &f;
    }
    return nullptr;
}

[[noreturn]] void Fail(const std::string& What)
{
    throw std::runtime_error(What + ": " + std::strerror(errno));
}

void SetCloseOnExec(int Fd) { fcntl(Fd, F_SETFD, fcntl(Fd, F_GETFD) | FD_CLOEXEC); }

void CloseFd(int& Fd)
{
    if (Fd >= 0)
        close(Fd);
    Fd = -1;
}

} // namespace

// ---- TSimDevice ---------------------------------------------------------------

TSimDevice::TSimDevice(TSimBus& Owner, std::unique_ptr<TDeviceModel> DeviceModel)
    : Bus(Owner), Model(std::move(DeviceModel))
{
}

TSimDevice::~TSimDevice() = default;

void TSimDevice::WithModel(const std::function<void(TDeviceModel&)>& Use, bool Changes) const
{
    std::lock_guard<std::mutex> l(Bus.Lock);
    Use(*Model);
    if (Changes)
        Bus.Changed();
}

EKind TSimDevice::Kind() const
{
    std::lock_guard<std::mutex> l(Bus.Lock);
    return Model->Kind();
}

uint8_t TSimDevice::Address() const
{
    std::lock_guard<std::mutex> l(Bus.Lock);
    return Model->Address();
}

uint8_t TSimDevice::DeviceType() const
{
    std::lock_guard<std::mutex> l(Bus.Lock);
    return Model->DeviceType();
}

void TSimMonitor::Lock(int32_t LockCode)
{
    Update([LockCode](TMonitorState& s) {
        s.LockCode = LockCode;
        s.StatusWord |= StatusInstallerLockBit;
    });
}

void TSimDevice::AddFault(const TFault& Fault)
{
    std::lock_guard<std::mutex> l(Bus.Lock);
    Faults.push_back(Fault);
    Bus.Changed();
}

void TSimDevice::ClearFaults()
{
    std::lock_guard<std::mutex> l(Bus.Lock);
    Faults.clear();
    Bus.Changed();
}

void TSimDevice::SetReplyDelay(std::chrono::milliseconds Delay)
{
    std::lock_guard<std::mutex> l(Bus.Lock);
    ReplyDelay = Delay;
    Bus.Changed();
}

void TSimDevice::SetUnplugged(bool Value)
{
    std::lock_guard<std::mutex> l(Bus.Lock);
    IsUnplugged = Value;
    if (Value)
        Bus.DropQueued(this);
    Bus.Changed();
}

bool TSimDevice::Unplugged() const
{
    std::lock_guard<std::mutex> l(Bus.Lock);
    return IsUnplugged;
}

void TSimDevice::SetSpontaneousPeriod(std::chrono::milliseconds Period)
{
    std::lock_guard<std::mutex> l(Bus.Lock);
    SpontaneousPeriod = Period;
    NextSpontaneous = std::chrono::steady_clock::now();
    Bus.Changed();
}

// ---- TSimBus: configuration and observation ----------------------------------

TSimBus::TSimBus() = default;

TSimBus::~TSimBus() { Stop(); }

TSimDevice& TSimBus::Add(std::unique_ptr<TSimDevice> Device)
{
    std::lock_guard<std::mutex> l(Lock);
    Devices.push_back(std::move(Device));
    TSimDevice& d = *Devices.back();
    // Several devices do not all speak in the same instant.
    d.NextSpontaneous = TClock::now() + std::chrono::milliseconds(37) * (Devices.size() - 1);
    Changed();
    return d;
}

double TSimBus::SpontaneousBusyShare() const
{
    std::lock_guard<std::mutex> l(Lock);
    double share = 0;
    for (const auto& d : Devices) {
        if (d->SpontaneousPeriod.count() <= 0 || d->IsUnplugged)
            continue;
        // A whole round of turns brings a paged device back to the turn it was at.
        const int turns = d->Model->SpontaneousTurns();
        size_t bytes = 0;
        for (int t = 0; t < turns; ++t)
            for (const TZelLinkMessage& m : d->Model->SpontaneousMessages())
                bytes += TFrame(m).Size();
        const auto wire = ByteTime * static_cast<int64_t>(bytes);
        const auto round = std::chrono::duration_cast<std::chrono::microseconds>(d->SpontaneousPeriod) * turns;
        share += static_cast<double>(wire.count()) / static_cast<double>(round.count());
    }
    return share;
}

TSimMonitor& TSimBus::AddMonitor(uint8_t Address, uint8_t DeviceType, int32_t Version)
{
    return static_cast<TSimMonitor&>(Add(std::unique_ptr<TSimDevice>(
        new TSimMonitor(*this, CreateModel(EKind::Monitor, Address, DeviceType, Version)))));
}

TSimDevice& TSimBus::AddDevice(EKind Kind, uint8_t Address, uint8_t DeviceType, int32_t Version)
{
    if (!KindAcceptsType(Kind, DeviceType))
        throw std::invalid_argument(std::string("zelsim: the kind ") + KindName(Kind) + " has type "
            + KindTypes(Kind) + ", not " + std::to_string(DeviceType));
    std::unique_ptr<TDeviceModel> model = CreateModel(Kind, Address, DeviceType, Version);
    switch (Kind) {
    case EKind::Monitor: return Add(std::unique_ptr<TSimDevice>(new TSimMonitor(*this, std::move(model))));
    case EKind::OlderMonitor: return Add(std::unique_ptr<TSimDevice>(new TSimVesk(*this, std::move(model))));
    case EKind::Inverter: return Add(std::unique_ptr<TSimDevice>(new TSimInverter(*this, std::move(model))));
    case EKind::Charger: return Add(std::unique_ptr<TSimDevice>(new TSimCharger(*this, std::move(model))));
    }
    throw std::invalid_argument("zelsim: unknown device kind");
}

TSimMonitor* TSimBus::Monitor(uint8_t Address)
{
    std::lock_guard<std::mutex> l(Lock);
    for (auto& d : Devices)
        if (d->Model->Address() == Address)
            if (auto* monitor = dynamic_cast<TSimMonitor*>(d.get()))
                return monitor;
    return nullptr;
}

TSimDevice* TSimBus::Device(uint8_t Address)
{
    std::lock_guard<std::mutex> l(Lock);
    for (auto& d : Devices)
        if (d->Model->Address() == Address)
            return d.get();
    return nullptr;
}

bool TSimBus::Running() const
{
    std::lock_guard<std::mutex> l(Lock);
    return Thread.joinable();
}

std::string TSimBus::SlavePath() const
{
    std::lock_guard<std::mutex> l(Lock);
    return Path;
}

void TSimBus::SetGarbage(int BytesBetweenFrames)
{
    std::lock_guard<std::mutex> l(Lock);
    NoiseOptions.Garbage = std::max(0, BytesBetweenFrames);
    Changed();
}

void TSimBus::SetNoise(const TNoise& Value)
{
    std::lock_guard<std::mutex> l(Lock);
    NoiseOptions = Value;
    NoiseOptions.Garbage = std::max(0, Value.Garbage);
    NoiseOptions.BurstBytes = std::max(1, Value.BurstBytes);
    NoiseOptions.Every = std::max(std::chrono::milliseconds(0), Value.Every);
    NoiseState = Value.Seed;
    NextQuietNoise = TClock::now() + NoiseOptions.Every;
    Changed();
}

TNoise TSimBus::Noise() const
{
    std::lock_guard<std::mutex> l(Lock);
    return NoiseOptions;
}

TNoiseCounts TSimBus::NoiseCounts() const
{
    std::lock_guard<std::mutex> l(Lock);
    return Counts;
}

void TSimBus::Unplug(bool Value)
{
    std::lock_guard<std::mutex> l(Lock);
    BusUnplugged = Value;
    if (Value)
        DropQueued(nullptr);
    Changed();
}

void TSimBus::SetTrace(TTrace Value)
{
    std::lock_guard<std::mutex> l(Lock);
    Trace = std::move(Value);
}

std::vector<TZelLinkMessage> TSimBus::Received() const
{
    std::lock_guard<std::mutex> l(Lock);
    return {ReceivedLog.begin(), ReceivedLog.end()};
}

std::vector<TZelLinkMessage> TSimBus::Sent() const
{
    std::lock_guard<std::mutex> l(Lock);
    return {SentLog.begin(), SentLog.end()};
}

void TSimBus::ClearLogs()
{
    std::lock_guard<std::mutex> l(Lock);
    ReceivedLog.clear();
    SentLog.clear();
}

bool TSimBus::WaitFor(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout)
{
    const auto deadline = TClock::now() + Timeout;
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> l(Lock);
            seen = Generation;
        }
        // Checked without the lock, so that it may use the bus's methods.
        if (Condition())
            return true;
        std::unique_lock<std::mutex> l(Lock);
        if (!ChangedSignal.wait_until(l, deadline, [&] { return Generation != seen; })) {
            l.unlock();
            return Condition();
        }
    }
}

void TSimBus::Changed()
{
    ++Generation;
    ChangedSignal.notify_all();
    Wake();
}

void TSimBus::Wake()
{
    if (WakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(WakeFd, &one, sizeof one);
    }
}

void TSimBus::DropQueued(const TSimDevice* Owner)
{
    Queue.erase(std::remove_if(Queue.begin(), Queue.end(),
                    [Owner](const TOutFrame& f) { return Owner == nullptr || f.Owner == Owner; }),
        Queue.end());
    // A device that goes away in the middle of a frame leaves it cut short.
    if (!Wire.empty() && (Owner == nullptr || WireOwner == Owner)) {
        Wire.clear();
        WirePos = 0;
    }
}

// ---- TSimBus: the pseudo-terminal and the I/O thread ---------------------------

void TSimBus::Start(EPacing Value)
{
    std::lock_guard<std::mutex> l(Lock);
    if (Thread.joinable())
        return;
    Pacing = Value;
    MasterFd = posix_openpt(O_RDWR | O_NOCTTY);
    if (MasterFd < 0)
        Fail("posix_openpt");
    char name[128] = {};
    if (grantpt(MasterFd) != 0 || unlockpt(MasterFd) != 0 || ptsname_r(MasterFd, name, sizeof name) != 0) {
        CloseFd(MasterFd);
        Fail("pseudo-terminal set-up");
    }
    Path = name;
    // Our own hold on the slave side: without it the master sees a hang-up
    // whenever the program closes its port, and the program could not tell a
    // closed port from an unplugged bus.
    SlaveFd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (SlaveFd < 0) {
        CloseFd(MasterFd);
        Fail("open " + Path);
    }
    // Raw, as far as a pseudo-terminal goes: no echo, no line editing, no
    // character translation, no flow control characters. Parity and speed are
    // taken and ignored.
    termios t{};
    if (tcgetattr(SlaveFd, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, B2400);
        cfsetospeed(&t, B2400);
        tcsetattr(SlaveFd, TCSANOW, &t);
    }
    fcntl(MasterFd, F_SETFL, fcntl(MasterFd, F_GETFL) | O_NONBLOCK);
    SetCloseOnExec(MasterFd);
    StopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (StopFd < 0 || WakeFd < 0) {
        for (int* fd : {&StopFd, &WakeFd, &SlaveFd, &MasterFd})
            CloseFd(*fd);
        Fail("eventfd");
    }
    const auto now = TClock::now();
    for (size_t i = 0; i < Devices.size(); ++i)
        Devices[i]->NextSpontaneous = now + std::chrono::milliseconds(37) * i;
    Assembler.Reset();
    Thread = std::thread(&TSimBus::Run, this);
}

void TSimBus::Stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> l(Lock);
        if (!Thread.joinable())
            return;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(StopFd, &one, sizeof one);
        thread = std::move(Thread);
    }
    thread.join();
    std::lock_guard<std::mutex> l(Lock);
    for (int* fd : {&StopFd, &WakeFd, &SlaveFd, &MasterFd})
        CloseFd(*fd);
    Queue.clear();
    Wire.clear();
    WirePos = 0;
    Changed();
}

void TSimBus::Run()
{
    std::vector<uint8_t> buffer(4096);
    bool watchMaster = true;
    for (;;) {
        std::vector<TTraffic> traffic;
        TTrace trace;
        bool wantWritable = false;
        auto now = TClock::now();
        TClock::time_point next;
        {
            std::lock_guard<std::mutex> l(Lock);
            QueueSpontaneous(now);
            next = WriteDue(now, wantWritable, traffic);
            for (auto& d : Devices)
                if (d->SpontaneousPeriod.count() > 0)
                    next = std::min(next, d->NextSpontaneous);
            trace = Trace;
        }
        if (trace)
            for (const TTraffic& t : traffic)
                trace(t);

        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        if (next != TClock::time_point::max()) {
            const auto wait = std::max(TClock::duration::zero(), next - TClock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
            timeoutPtr = &timeout;
        }
        pollfd fds[3] = {
            {watchMaster ? MasterFd : -1, static_cast<short>(POLLIN | (wantWritable ? POLLOUT : 0)), 0},
            {StopFd, POLLIN, 0},
            {WakeFd, POLLIN, 0},
        };
        if (ppoll(fds, 3, timeoutPtr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (fds[2].revents) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = read(WakeFd, &count, sizeof count);
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(MasterFd, buffer.data(), buffer.size());
            if (n > 0)
                HandleInput(buffer.data(), static_cast<size_t>(n));
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Only when our own hold on the slave was lost (a hang-up forced
            // on the terminal): stop watching rather than spin on the flag.
            watchMaster = false;
        }
    }
}

void TSimBus::HandleInput(const uint8_t* Bytes, size_t Count)
{
    std::vector<TTraffic> traffic;
    TTrace trace;
    {
        std::lock_guard<std::mutex> l(Lock);
        const auto now = TClock::now();
        if (Pacing == Paced) {
            // The pseudo-terminal carries the program's bytes at once, but on
            // the bus each takes a byte time: a request is heard only when
            // its last byte would have arrived, and the bus is busy until then.
            TClock::time_point at = std::max(HearingUntil, now);
            TZelLinkMessage msg;
            for (size_t i = 0; i < Count; ++i) {
                at += ByteTime;
                if (!Assembler.InFrame())
                    RequestStartedAt = now;
                if (Assembler.Push(Bytes[i], msg))
                    Dispatch(msg, at, traffic);
            }
            HearingUntil = at;
        } else {
            RequestStartedAt = now;
            Assembler.Feed(Bytes, Count, [&](const TZelLinkMessage& msg) { Dispatch(msg, now, traffic); });
        }
        trace = Trace;
        Changed();
    }
    if (trace)
        for (const TTraffic& t : traffic)
            trace(t);
}

void TSimBus::Dispatch(const TZelLinkMessage& Request, TClock::time_point Now, std::vector<TTraffic>& Traffic)
{
    AppendCapped(ReceivedLog, Request);
    Traffic.push_back({true, Request, RequestStartedAt});
    if (BusUnplugged)
        return;
    for (auto& d : Devices) {
        if (d->IsUnplugged || !d->Model->IsAddressedTo(Request))
            continue;
        std::vector<TZelLinkMessage> replies;
        if (const TFault* f = Strike(d->Faults, {EFault::NoReply, EFault::NegativeReply}, Request)) {
            if (f->Kind == EFault::NoReply)
                continue;
            replies.push_back(d->Model->Reply(ReplyNak));
        } else {
            replies = d->Model->AnswerRequest(Request);
        }
        const bool spoilt = !replies.empty() && Strike(d->Faults, {EFault::SpoiltReply}, Request);
        const bool late = !replies.empty() && Strike(d->Faults, {EFault::LateReply}, Request);
        for (TZelLinkMessage& reply : replies) {
            ApplyLengthFault(*d, reply);
            Queue.push_back({reply, Now + d->ReplyDelay + (late ? LateReplyExtra : std::chrono::milliseconds(0)), true,
                d.get(), spoilt});
        }
    }
}

void TSimBus::ApplyLengthFault(TSimDevice& D, TZelLinkMessage& Reply)
{
    if (!Strike(D.Faults, {EFault::WrongLength}, Reply))
        return;
    if (Reply.DataLength > 0) {
        --Reply.DataLength;
    } else {
        Reply.Data[0] = 0;
        Reply.DataLength = 1;
    }
}

void TSimBus::QueueSpontaneous(TClock::time_point Now)
{
    for (auto& d : Devices) {
        if (d->SpontaneousPeriod.count() <= 0 || Now < d->NextSpontaneous)
            continue;
        d->NextSpontaneous += d->SpontaneousPeriod;
        if (d->NextSpontaneous < Now)
            d->NextSpontaneous = Now + d->SpontaneousPeriod;
        const bool pending = std::any_of(Queue.begin(), Queue.end(),
            [&](const TOutFrame& f) { return f.Owner == d.get() && !f.Reply; });
        // A bus too busy to carry last round's values does not pile them up.
        if (BusUnplugged || d->IsUnplugged || pending)
            continue;
        for (TZelLinkMessage msg : d->Model->SpontaneousMessages()) {
            ApplyLengthFault(*d, msg);
            Queue.push_back({msg, Now, false, d.get()});
        }
    }
}

void TSimBus::BeginFrame(TClock::time_point Now)
{
    // One bus: a device does not begin to send while the program's request
    // is still on the wire; then a reply to it goes first.
    if (BusUnplugged || (Pacing == Paced && HearingUntil > Now))
        return;
    auto ready = [Now](const TOutFrame& f) { return f.ReadyAt <= Now; };
    // The devices take turns on the line, as on a real bus: after one
    // device's frame the next device with a frame ready sends, so that a long
    // answer (a charger's setup is 54 frames) does not silence the others
    // for seconds. A device's replies go before what it says on its own.
    auto it = Queue.end();
    const size_t count = Devices.size();
    for (size_t k = 1; k <= count && it == Queue.end(); ++k) {
        const size_t turn = (LastTurn + k) % count;
        const TSimDevice* owner = Devices[turn].get();
        auto own = [&](bool Reply) {
            return std::find_if(Queue.begin(), Queue.end(),
                [&](const TOutFrame& f) { return f.Owner == owner && f.Reply == Reply && ready(f); });
        };
        it = own(true);
        if (it == Queue.end())
            it = own(false);
        if (it != Queue.end())
            LastTurn = turn;
    }
    Wire.clear();
    WirePos = 0;
    if (it == Queue.end()) {
        // A quiet bus carries noise of its own now and then.
        if (NoiseOptions.Every.count() <= 0 || Now < NextQuietNoise)
            return;
        NextQuietNoise = Now + NoiseOptions.Every;
        if (!AppendQuietNoise(Wire))
            return;
        WireIsNoise = true;
        WireOwner = nullptr;
    } else {
        WireMessage = it->Message;
        WireOwner = it->Owner;
        const bool spoilt = it->Spoilt;
        Queue.erase(it);
        // A spoilt frame never arrives whole: it is noise, not a message sent.
        WireIsNoise = spoilt;
        AppendNoisyFrame(Wire, TFrame(WireMessage), spoilt);
    }
    // A byte is written when it would have fully arrived: on a wire that was
    // idle, one byte time from now; right after another frame, in its turn.
    if (Pacing == Paced && NextByteAt < Now)
        NextByteAt = Now + ByteTime;
}

uint32_t TSimBus::Random(uint32_t Below)
{
    NoiseState = NoiseState * 1103515245u + 12345u;
    return ((NoiseState >> 16) & 0x7FFF) % Below;
}

bool TSimBus::Chance(int Percent)
{
    if (Percent <= 0)
        return false;
    return Percent >= 100 || Random(100) < static_cast<uint32_t>(Percent);
}

void TSimBus::AppendGarbage(std::vector<uint8_t>& Out)
{
    const int garbage = NoiseOptions.Garbage;
    if (garbage <= 0)
        return;
    // Data bytes outside any frame, then a runt frame of two header bytes:
    // a receiver must drop all of it.
    const int dataBytes = garbage >= 3 ? garbage - 3 : garbage;
    for (int i = 0; i < dataBytes; ++i)
        Out.push_back(static_cast<uint8_t>(Random(0x80)));
    if (garbage >= 3)
        Out.insert(Out.end(), {0x80, 0x05, TFrame::EndByte});
    ++Counts.Garbage;
    Counts.Bytes += static_cast<uint64_t>(garbage);
}

uint8_t TSimBus::SpoiltByte(uint8_t Byte)
{
    // The port runs eight data bits with even parity and has the kernel mark
    // a byte whose parity failed (0xFF 0x00 byte); the link then drops the
    // frame. A pseudo-terminal keeps no parity and escapes every 0xFF written
    // to it (the reader gets 0xFF 0xFF), so that mark cannot be carried here.
    // What goes instead is the fault parity exists to catch, a flipped bit,
    // put on the top bit, where the framing notices it: a data byte turns
    // into a start byte, so the frame in progress is lost as it is after a
    // mark; an end byte turns into a data byte, so the frame never ends.
    // What follows a start byte so made may read as a frame of its own, which
    // the program must weigh like any stranger's. Never an end byte: that
    // would cut the frame short and deliver its head as a message, which a
    // receiver checking parity never does.
    const uint8_t spoilt = static_cast<uint8_t>(Byte ^ 0x80);
    return spoilt == TFrame::EndByte ? uint8_t(0xFE) : spoilt;
}

TZelLinkMessage TSimBus::RandomMessage(uint8_t Address, uint8_t Type)
{
    TZelLinkMessage m;
    m.Start = 0x80;
    m.Address = Address;
    m.DeviceType = Type;
    m.Code = static_cast<uint8_t>(Random(0x80));
    m.DataLength = static_cast<uint8_t>(Random(9));
    for (int i = 0; i < m.DataLength; ++i)
        m.Data[static_cast<size_t>(i)] = static_cast<uint8_t>(Random(0x80));
    return m;
}

void TSimBus::AppendTruncated(std::vector<uint8_t>& Out, const TFrame& Frame)
{
    // The start byte and part of the rest, never the end byte.
    const size_t kept = 1 + Random(static_cast<uint32_t>(Frame.Size() - 1));
    Out.insert(Out.end(), Frame.Bytes(), Frame.Bytes() + kept);
    ++Counts.Truncated;
    Counts.Bytes += kept;
}

void TSimBus::AppendWrongType(std::vector<uint8_t>& Out)
{
    // Other families' type codes, and codes of no family at all; never the
    // type of a device on this bus.
    static constexpr uint8_t Types[] = {4, 5, 6, 7, 8, 9, 32, 33, 34, 90, 91, 96, 97, 1, 50, 126};
    std::vector<uint8_t> types;
    for (uint8_t t : Types)
        if (std::none_of(Devices.begin(), Devices.end(), [t](const auto& d) { return d->Model->DeviceType() == t; }))
            types.push_back(t);
    if (types.empty())
        return;
    const uint8_t address = static_cast<uint8_t>(Random(0x80));
    const TFrame frame(RandomMessage(address, types[Random(static_cast<uint32_t>(types.size()))]));
    Out.insert(Out.end(), frame.Bytes(), frame.Bytes() + frame.Size());
    ++Counts.WrongType;
    Counts.Bytes += frame.Size();
}

void TSimBus::AppendBurst(std::vector<uint8_t>& Out)
{
    for (int i = 0; i < NoiseOptions.BurstBytes; ++i)
        Out.push_back(static_cast<uint8_t>(Random(0x100)));
    ++Counts.Burst;
    Counts.Bytes += static_cast<uint64_t>(NoiseOptions.BurstBytes);
}

void TSimBus::AppendNoisyFrame(std::vector<uint8_t>& Out, const TFrame& Frame, bool SpoilEnd)
{
    AppendGarbage(Out);
    const bool burst = Chance(NoiseOptions.Burst);
    const bool burstInside = burst && Random(2) == 0;
    if (burst && !burstInside)
        AppendBurst(Out);
    if (Chance(NoiseOptions.WrongType))
        AppendWrongType(Out);
    // Last before the frame, so that the frame's own start byte cuts it.
    if (Chance(NoiseOptions.Truncated))
        AppendTruncated(Out, Frame);
    const size_t at = Out.size();
    Out.insert(Out.end(), Frame.Bytes(), Frame.Bytes() + Frame.Size());
    if (SpoilEnd)
        Out.back() = SpoiltByte(Out.back());
    // Any byte after the start byte; a spoilt start byte would join the
    // frame to whatever came before it.
    if (Chance(NoiseOptions.Parity)) {
        uint8_t& b = Out[at + 1 + Random(static_cast<uint32_t>(Frame.Size() - 1))];
        b = SpoiltByte(b);
        ++Counts.Parity;
        ++Counts.Bytes;
    }
    if (burstInside) {
        std::vector<uint8_t> bytes;
        AppendBurst(bytes);
        const size_t where = at + 1 + Random(static_cast<uint32_t>(Frame.Size() - 1));
        Out.insert(Out.begin() + static_cast<std::ptrdiff_t>(where), bytes.begin(), bytes.end());
    }
}

bool TSimBus::AppendQuietNoise(std::vector<uint8_t>& Out)
{
    enum EItem { Garbage, Truncated, WrongType, Burst };
    std::vector<EItem> kinds;
    if (NoiseOptions.Garbage > 0)
        kinds.push_back(Garbage);
    if (NoiseOptions.Truncated > 0)
        kinds.push_back(Truncated);
    if (NoiseOptions.WrongType > 0)
        kinds.push_back(WrongType);
    if (NoiseOptions.Burst > 0)
        kinds.push_back(Burst);
    if (kinds.empty())
        return false;
    switch (kinds[Random(static_cast<uint32_t>(kinds.size()))]) {
    case Garbage: AppendGarbage(Out); break;
    case WrongType: AppendWrongType(Out); break;
    case Burst: AppendBurst(Out); break;
    case Truncated: {
        // The head of a frame as one of the devices would send it.
        uint8_t address = 0, type = 0;
        if (!Devices.empty()) {
            const TDeviceModel& d = *Devices[Random(static_cast<uint32_t>(Devices.size()))]->Model;
            address = d.Address();
            type = d.DeviceType();
        }
        AppendTruncated(Out, TFrame(RandomMessage(address, type)));
        break;
    }
    }
    return !Out.empty();
}

TSimBus::TClock::time_point TSimBus::WriteDue(TClock::time_point Now, bool& WantWritable, std::vector<TTraffic>& Traffic)
{
    for (;;) {
        if (Wire.empty()) {
            BeginFrame(Now);
            if (Wire.empty())
                break;
        }
        if (Pacing == Paced && NextByteAt > Now)
            return NextByteAt;
        const size_t chunk = Pacing == Paced ? 1 : Wire.size() - WirePos;
        const ssize_t n = write(MasterFd, Wire.data() + WirePos, chunk);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WantWritable = true; // the program is not reading: go on when it does
            return TClock::time_point::max();
        }
        if (n < 0) {
            Wire.clear(); // the frame is lost; the bus goes on with the next
            continue;
        }
        WirePos += static_cast<size_t>(n);
        if (Pacing == Paced)
            NextByteAt += ByteTime;
        if (WirePos == Wire.size()) {
            Wire.clear();
            if (!WireIsNoise) {
                AppendCapped(SentLog, WireMessage);
                Traffic.push_back({false, WireMessage, std::chrono::steady_clock::now()});
            }
            WireIsNoise = false;
            ++Generation;
            ChangedSignal.notify_all();
        }
    }
    TClock::time_point next = TClock::time_point::max();
    if (!BusUnplugged) {
        for (const TOutFrame& f : Queue)
            next = std::min(next, f.ReadyAt);
        if (NoiseOptions.Every.count() > 0)
            next = std::min(next, NextQuietNoise);
    }
    if (Pacing == Paced && next != TClock::time_point::max())
        next = std::max(next, HearingUntil);
    return next;
}

} // namespace zelsim
