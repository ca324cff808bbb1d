#pragma once

// Fixtures of the link tests: a pseudo-terminal whose far end the test
// plays, a port decorator that injects failures into a real port, and a
// recorder of delivered messages.
#include "link/ZelLinkCommon.h"
#include "platform/SerialPort.h"
#include "support/Deadline.h"

#include <QCoreApplication>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using TBytes = std::vector<uint8_t>;

inline TZelLinkMessage MakeMessage(uint8_t Address, uint8_t Type, uint8_t Code, TBytes Data)
{
    TZelLinkMessage m;
    m.Start = 0x80;
    m.Address = Address;
    m.DeviceType = Type;
    m.Code = Code;
    std::copy(Data.begin(), Data.end(), m.Data.begin());
    m.DataLength = static_cast<uint8_t>(Data.size());
    return m;
}

inline TBytes FrameBytes(const TZelLinkMessage& Msg)
{
    const TFrame f(Msg);
    return TBytes(f.Bytes(), f.Bytes() + f.Size());
}

inline TBytes Concat(std::initializer_list<TBytes> Parts)
{
    TBytes all;
    for (const auto& p : Parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Waits without running the event loop, for conditions another thread
// makes true while the main thread must not deliver anything.
inline bool SpinUntil(const std::function<bool()>& Condition, int DeadlineMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A pseudo-terminal: the link opens SlavePath, the test plays the device on
// the master side.
class TPty {
public:
    TPty()
    {
        Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (Master >= 0 && grantpt(Master) == 0 && unlockpt(Master) == 0)
            SlavePath = ptsname(Master);
    }
    ~TPty() { CloseMaster(); }
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;

    bool Valid() const { return Master >= 0 && !SlavePath.empty(); }

    void Write(const TBytes& Bytes) const
    {
        size_t done = 0;
        while (done < Bytes.size()) {
            const ssize_t n = write(Master, Bytes.data() + done, Bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            pollfd p{Master, POLLOUT, 0};
            poll(&p, 1, 1000);
        }
    }

    // What the link wrote, once Count bytes have come (or the deadline passed).
    TBytes Read(size_t Count, int DeadlineMs = 10000) const
    {
        TBytes got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs);
        while (got.size() < Count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{Master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            uint8_t buffer[256];
            const ssize_t n = read(Master, buffer, sizeof buffer);
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    void CloseMaster()
    {
        if (Master >= 0)
            close(Master);
        Master = -1;
    }

    std::string SlavePath;

private:
    int Master = -1;
};

// What the test can do to a port it handed to a link: watch its reads,
// inject line errors, refuse a named call, fail writes.
struct TPortControl {
    std::atomic<size_t> BytesRead{0};
    std::atomic<unsigned> Reads{0};
    std::atomic<unsigned> ReadsWithBytes{0};
    std::atomic<unsigned> Writes{0};
    std::atomic<bool> PendingErrors{false};
    TLineErrors Errors;                     // reported once PendingErrors is set
    std::atomic<bool> MarkNextRead{false};  // the next read with bytes reports a marked byte
    std::atomic<unsigned> ErrorsReported{0};
    std::string Refuse;                     // name of a call to refuse
    TWriteResult WriteOutcome;
    bool OverrideWrite = false;
};

// A real port with a TPortControl in between.
class TControlledPort final : public TSerialPort {
public:
    TControlledPort(std::unique_ptr<TSerialPort> Inner, TPortControl& Control)
        : Inner(std::move(Inner)), Control(Control)
    {
    }
    int Descriptor() const override { return Inner->Descriptor(); }
    bool GetTimeouts(TSerialTimeouts& T) override { return Allowed("GetTimeouts") && Inner->GetTimeouts(T); }
    bool SetTimeouts(const TSerialTimeouts& T) override { return Allowed("SetTimeouts") && Inner->SetTimeouts(T); }
    bool GetLineSettings(TLineSettings& S) override
    {
        return Allowed("GetLineSettings") && Inner->GetLineSettings(S);
    }
    bool SetLineSettings(const TLineSettings& S) override
    {
        return Allowed("SetLineSettings") && Inner->SetLineSettings(S);
    }
    void SetModemLines(bool Rts, bool Dtr) override { Inner->SetModemLines(Rts, Dtr); }
    bool SetErrorWatch(bool On) override { return Allowed("SetErrorWatch") && Inner->SetErrorWatch(On); }
    bool SetWakeByte(int Byte) override { return Allowed("SetWakeByte") && Inner->SetWakeByte(Byte); }
    TLineErrors TakeLineErrors() override
    {
        if (!Control.PendingErrors.exchange(false))
            return Inner->TakeLineErrors();
        ++Control.ErrorsReported;
        return Control.Errors;
    }
    bool Purge(bool Input, bool Output) override { return Allowed("Purge") && Inner->Purge(Input, Output); }
    bool InputWaiting(size_t& Count) override { return Inner->InputWaiting(Count); }
    TReadResult Read(uint8_t* Buffer, size_t Count) override
    {
        TReadResult r = Inner->Read(Buffer, Count);
        if (r.Count > 0 && Control.MarkNextRead.exchange(false)) {
            r.Status = TReadStatus::LineError;
            ++Control.ErrorsReported;
        }
        ++Control.Reads;
        if (r.Count > 0)
            ++Control.ReadsWithBytes;
        Control.BytesRead += r.Count;
        return r;
    }
    TWriteResult Write(const uint8_t* Buffer, size_t Count, int TimeoutMs) override
    {
        ++Control.Writes;
        return Control.OverrideWrite ? Control.WriteOutcome : Inner->Write(Buffer, Count, TimeoutMs);
    }
    bool Close() override { return Inner->Close() && Allowed("Close"); }

private:
    bool Allowed(const char* Call) const { return Control.Refuse != Call; }

    std::unique_ptr<TSerialPort> Inner;
    TPortControl& Control;
};

// Every message delivered, with its port, and whether each came on the main thread.
struct TReceived {
    std::vector<std::pair<std::string, TZelLinkMessage>> Items;
    bool AllOnMainThread = true;
    std::function<void(const std::string&)> After; // run after recording

    TMessageReceiveEvent Handler()
    {
        return [this](QObject*, const std::string& Port, const TZelLinkMessage& Msg) {
            AllOnMainThread = AllOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            Items.emplace_back(Port, Msg);
            if (After)
                After(Port);
        };
    }
    std::vector<TZelLinkMessage> Messages() const
    {
        std::vector<TZelLinkMessage> m;
        for (const auto& i : Items)
            m.push_back(i.second);
        return m;
    }
};

// Runs the event loop a few times, handling whatever is queued.
inline void DrainEvents()
{
    for (int i = 0; i < 5; ++i)
        PumpEventsOnce(0);
}
