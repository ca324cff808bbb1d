#pragma once

// A simulated ZelLink bus at the far end of a pseudo-terminal. The program
// under test opens SlavePath() like a serial port; the bus plays the devices
// added to it. The bus runs its own I/O thread and never needs the caller's
// thread, so a test may block its main thread in the program's waits.
//
//   zelsim::TSimBus bus;
//   zelsim::TSimMonitor& m = bus.AddMonitor(5, 34, 103);
//   auto& inverter = bus.AddDevice(zelsim::EKind::Inverter, 6, 5, 500).As<zelsim::TInverterState>();
//   bus.Start(zelsim::TSimBus::Fast);
//   ... open bus.SlavePath() ...
//   m.AddFault({zelsim::EFault::NoReply, 113, 5});
//   inverter.Update([](zelsim::TInverterState& s) { s.Errors |= zelsim::InverterBits::Overload; });
//   bus.WaitFor([&] { return m.State().Locked(); }, 5000);
//   bus.Stop();
//
// Every method may be called from any thread.

#include "link/ZelLinkCommon.h"
#include "zelsim/ChargerModel.h"
#include "zelsim/DeviceModel.h"
#include "zelsim/InverterModel.h"
#include "zelsim/MonitorModel.h"
#include "zelsim/VeskModel.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zelsim {

enum class EFault {
    NoReply,       // a request with Code (and Group) is not heard: no change, no answer
    NegativeReply, // such a request is refused with reply 1: no change
    WrongLength,   // replies with Code (and Group) lose their last data byte (or gain one when empty)
    SpoiltReply,   // a request with Code (and Group) is served, but its reply's end byte is spoilt on
                   // the line (as SpoiltByte spoils it), so the program never gets the reply whole
    LateReply,     // such a request is served, but its replies leave LateReplyExtra after the
                   // device's reply delay: past an acknowledgement's time when that delay is long
};
inline constexpr std::chrono::milliseconds LateReplyExtra{800};

struct TFault {
    EFault Kind = EFault::NoReply;
    uint8_t Code = 0; // request code for NoReply and NegativeReply, reply code for WrongLength
    int Group = 0;    // 0: any; else data byte 0 must match (function group, history part)
    int Times = -1;   // how many times it strikes; -1 for ever
};

// Noise mixed into what the bus sends, drawn from a seeded generator: the
// same seed and the same traffic give the same noise. Between frames:
// rubbish, cut frames, frames of strangers, bursts; inside the devices' own
// frames: spoilt bytes and bursts.
struct TNoise {
    int Garbage = 0;   // bytes of rubbish before every frame: 7-bit bytes, then a runt frame
    // Chances in percent, drawn for every frame a device sends:
    int Truncated = 0; // a frame cut short before it: start, header, part of its data, no end byte
    int WrongType = 0; // a well-formed frame before it, at any address, of a type code no
                       // device on the bus has (another family's, or one no family has)
    int Parity = 0;    // one byte of the frame spoilt on the line (see TSimBus::SpoiltByte)
    int Burst = 0;     // a burst of bytes of any value, before the frame or cutting into it
    int BurstBytes = 32;
    // Also one item of noise (of the kinds above that are on) alone on a
    // quiet bus this often; zero for none.
    std::chrono::milliseconds Every{0};
    uint32_t Seed = 12345;
};

// What the noise put on the wire so far.
struct TNoiseCounts {
    uint64_t Bytes = 0;     // bytes of noise, and device bytes spoilt
    uint64_t Garbage = 0;   // runs of rubbish before a frame
    uint64_t Truncated = 0; // items of each kind
    uint64_t WrongType = 0;
    uint64_t Parity = 0;
    uint64_t Burst = 0;
    uint64_t Items() const { return Garbage + Truncated + WrongType + Parity + Burst; }
};

class TSimBus;
template <typename TState>
class TSimDeviceOf;

// One device on the bus, of any kind: its faults, pacing and presence. Owned
// by the bus; the reference stays valid as long as the bus lives.
class TSimDevice {
public:
    virtual ~TSimDevice();
    TSimDevice(const TSimDevice&) = delete;
    TSimDevice& operator=(const TSimDevice&) = delete;

    EKind Kind() const;
    uint8_t Address() const;
    uint8_t DeviceType() const;

    // The handle with the device's own state; raises std::logic_error when
    // TState is not the state of this device's kind.
    template <typename TState>
    TSimDeviceOf<TState>& As()
    {
        if (auto* typed = dynamic_cast<TSimDeviceOf<TState>*>(this))
            return *typed;
        throw std::logic_error(std::string("zelsim: the device at address ") + std::to_string(Address())
            + " is of kind " + KindName(Kind()) + ", which has another state");
    }

    void AddFault(const TFault& Fault);
    void ClearFaults();
    // Replies leave this long after the request arrived.
    void SetReplyDelay(std::chrono::milliseconds Delay);
    // A silent device: it neither answers nor speaks on its own. Plugged back,
    // it speaks again at its next period.
    void SetUnplugged(bool Unplugged);
    bool Unplugged() const;
    // Spontaneous messages every Period; zero stops them.
    void SetSpontaneousPeriod(std::chrono::milliseconds Period);

protected:
    TSimDevice(TSimBus& Bus, std::unique_ptr<TDeviceModel> Model);
    // Runs Use on the model under the bus's lock; Changes says whether it
    // may have changed the state, so that the device and the waiters notice.
    void WithModel(const std::function<void(TDeviceModel&)>& Use, bool Changes) const;

private:
    friend class TSimBus;

    TSimBus& Bus;
    // Guarded by the bus's lock.
    std::unique_ptr<TDeviceModel> Model;
    std::vector<TFault> Faults;
    std::chrono::milliseconds ReplyDelay{0};
    std::chrono::milliseconds SpontaneousPeriod{1000};
    bool IsUnplugged = false;
    std::chrono::steady_clock::time_point NextSpontaneous{};
};

// A device whose state is a TState (TMonitorState, TVeskState, TInverterState,
// TChargerState).
template <typename TState>
class TSimDeviceOf : public TSimDevice {
public:
    // A copy of the device's state, taken under the bus's lock.
    TState State() const
    {
        TState copy;
        WithModel([&copy](TDeviceModel& M) { copy = static_cast<TStateModel<TState>&>(M).State; }, false);
        return copy;
    }
    // Changes the state under the bus's lock; what the device sends next
    // shows the change.
    void Update(const std::function<void(TState&)>& Change)
    {
        WithModel([&Change](TDeviceModel& M) { Change(static_cast<TStateModel<TState>&>(M).State); }, true);
    }

protected:
    friend class TSimBus;
    using TSimDevice::TSimDevice;
};

// A battery monitor of type 33 or 34.
class TSimMonitor : public TSimDeviceOf<TMonitorState> {
public:
    // Installer lock on with a code (what InstallerLockCode gives for a password).
    void Lock(int32_t LockCode);

private:
    friend class TSimBus;
    using TSimDeviceOf::TSimDeviceOf;
};

using TSimVesk = TSimDeviceOf<TVeskState>;
using TSimInverter = TSimDeviceOf<TInverterState>;
using TSimCharger = TSimDeviceOf<TChargerState>;

class TSimBus {
public:
    // Paced: the devices' bytes leave at the bus's speed, and the program's
    // requests are heard only after their own time on the wire. Fast: at once.
    enum EPacing { Fast, Paced };
    // The bus's real speed: 2400 baud, 11 bits a byte (start, 8 data, parity, stop).
    static constexpr std::chrono::microseconds ByteTime{11 * 1000000 / 2400};

    // What crossed the wire, in order, with the direction.
    // At: for the program's request, when the read that brought its first
    // byte returned; for a device's frame, when its last byte was written.
    struct TTraffic {
        bool FromProgram = false;
        TZelLinkMessage Message;
        std::chrono::steady_clock::time_point At{};
    };
    using TTrace = std::function<void(const TTraffic&)>;

    TSimBus();
    ~TSimBus();
    TSimBus(const TSimBus&) = delete;
    TSimBus& operator=(const TSimBus&) = delete;

    // Adds a battery monitor of any type code; allowed before and after Start.
    TSimMonitor& AddMonitor(uint8_t Address, uint8_t DeviceType, int32_t Version);
    // The monitor at Address, or nullptr.
    TSimMonitor* Monitor(uint8_t Address);

    // Adds a device of a kind, its state at the kind's factory values; allowed
    // before and after Start. A monitor added so is a TSimMonitor. Raises
    // std::invalid_argument when the type code is not one of the kind's.
    TSimDevice& AddDevice(EKind Kind, uint8_t Address, uint8_t DeviceType, int32_t Version);
    // The first device at Address, or nullptr.
    TSimDevice* Device(uint8_t Address);

    // Opens the pseudo-terminal and starts the I/O thread. Raises
    // std::runtime_error when the pseudo-terminal cannot be had.
    void Start(EPacing Pacing = Paced);
    // Ends the I/O thread and closes the pseudo-terminal; also on destruction.
    void Stop();
    bool Running() const;
    // The path the program opens, such as /dev/pts/7; empty before Start.
    std::string SlavePath() const;

    // Bytes of rubbish before every frame the bus sends: data bytes and a runt
    // frame, none of which may reach the program as a message. 0 for none.
    // The same as the noise's Garbage.
    void SetGarbage(int BytesBetweenFrames);
    // The noise on the bus from now on; a new seed starts its sequence again.
    void SetNoise(const TNoise& Noise);
    TNoise Noise() const;
    TNoiseCounts NoiseCounts() const;
    // A byte of a device's frame as the program sees it when the line
    // spoilt its parity.
    static uint8_t SpoiltByte(uint8_t Byte);
    // The whole bus goes silent: a frame in progress is cut, nothing is sent
    // or answered until it is plugged back.
    void Unplug(bool Unplugged);
    // Called on the I/O thread for every message sent or received.
    void SetTrace(TTrace Trace);

    // The share of the line (0..1) that the devices' own messages take at
    // their periods, from their schedule and frame sizes at the bus's
    // speed, noise and the program's traffic aside.
    double SpontaneousBusyShare() const;

    // Messages the program sent, in arrival order (the last 10000).
    std::vector<TZelLinkMessage> Received() const;
    // Messages the devices sent, whole frames only.
    std::vector<TZelLinkMessage> Sent() const;
    void ClearLogs();

    // Blocks until Condition holds or the time runs out; Condition is checked
    // again whenever something crosses the wire or a state changes. It may
    // call any method of the bus. Not for a thread that must keep an event
    // loop running: poll Condition from there instead.
    bool WaitFor(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout);

private:
    friend class TSimDevice;
    using TClock = std::chrono::steady_clock;

    struct TOutFrame {
        TZelLinkMessage Message;
        TClock::time_point ReadyAt;
        bool Reply = false; // replies go before spontaneous messages
        const TSimDevice* Owner = nullptr;
        bool Spoilt = false; // its end byte is spoilt on the wire
    };

    void Run();
    void Wake();
    void Changed(); // under the lock: wakes the I/O thread and the waiters
    void HandleInput(const uint8_t* Bytes, size_t Count);
    void Dispatch(const TZelLinkMessage& Request, TClock::time_point Now, std::vector<TTraffic>& Trace);
    void ApplyLengthFault(TSimDevice& D, TZelLinkMessage& Reply);
    void QueueSpontaneous(TClock::time_point Now);
    // Picks and begins the next frame when none is on the wire.
    void BeginFrame(TClock::time_point Now);
    // Writes what is due; returns the time of the next due byte or frame.
    TClock::time_point WriteDue(TClock::time_point Now, bool& WantWritable, std::vector<TTraffic>& Trace);
    void AppendGarbage(std::vector<uint8_t>& Wire);
    // Noise around and inside Frame, the frame a device is about to send;
    // SpoilEnd spoils its end byte.
    void AppendNoisyFrame(std::vector<uint8_t>& Wire, const TFrame& Frame, bool SpoilEnd = false);
    // One item of noise alone, for a quiet bus; false when no kind is on.
    bool AppendQuietNoise(std::vector<uint8_t>& Wire);
    void AppendTruncated(std::vector<uint8_t>& Wire, const TFrame& Frame);
    void AppendWrongType(std::vector<uint8_t>& Wire);
    void AppendBurst(std::vector<uint8_t>& Wire);
    // A message of any code with up to eight data bytes.
    TZelLinkMessage RandomMessage(uint8_t Address, uint8_t Type);
    uint32_t Random(uint32_t Below);
    bool Chance(int Percent);
    void DropQueued(const TSimDevice* Owner);
    TSimDevice& Add(std::unique_ptr<TSimDevice> Device);

    mutable std::mutex Lock;
    std::condition_variable ChangedSignal;
    uint64_t Generation = 0;

    std::vector<std::unique_ptr<TSimDevice>> Devices;
    std::deque<TOutFrame> Queue;
    // The frame on the wire: its bytes, how far it got, when the next byte is due.
    std::vector<uint8_t> Wire;
    size_t WirePos = 0;
    TZelLinkMessage WireMessage;
    const TSimDevice* WireOwner = nullptr;
    // The position in Devices of the device that sent last; at first the
    // turn goes to the first device.
    size_t LastTurn = static_cast<size_t>(-1);
    TClock::time_point NextByteAt{};
    // Paced: when the program's bytes received so far would have crossed the wire.
    TClock::time_point HearingUntil{};
    TClock::time_point RequestStartedAt{}; // when the request being heard began to arrive

    std::deque<TZelLinkMessage> ReceivedLog;
    std::deque<TZelLinkMessage> SentLog;
    TTrace Trace;
    TNoise NoiseOptions;
    TNoiseCounts Counts;
    uint32_t NoiseState = 12345;
    TClock::time_point NextQuietNoise{};
    bool WireIsNoise = false; // the wire holds noise alone, no device's frame
    bool BusUnplugged = false;
    EPacing Pacing = Paced;

    TFrameAssembler Assembler; // I/O thread only
    int MasterFd = -1;
    int SlaveFd = -1; // held open so the program may close and reopen its end
    int StopFd = -1;
    int WakeFd = -1;
    std::string Path;
    std::thread Thread;
};

} // namespace zelsim
