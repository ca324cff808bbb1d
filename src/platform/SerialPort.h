#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The serial-port services the links need, one small interface so that the
// link runs over a real tty, a pseudo-terminal or a test double alike.
// Every call answers whether the operating system accepted it; the link
// turns a refusal into its own error text.

// What the link saves and restores around reception: how a read waits.
struct TSerialTimeouts {
    uint8_t MinBytes = 1;    // VMIN
    uint8_t Deciseconds = 0; // VTIME
    bool NonBlocking = false;
    bool operator==(const TSerialTimeouts& B) const
    {
        return MinBytes == B.MinBytes && Deciseconds == B.Deciseconds && NonBlocking == B.NonBlocking;
    }
    // A read hands back at once whatever is buffered, even nothing.
    static TSerialTimeouts ReturnAtOnce() { return {0, 0, true}; }
};

enum class TParity : uint8_t { None, Odd, Even };
enum class TFlowControl : uint8_t { None, RtsCts, XonXoff };

// The four settings the bus needs, plus flow control, read from the port.
// Native keeps everything else as it was read, so that writing the settings
// back changes only what the fields say.
struct TLineSettings {
    uint32_t BaudRate = 0; // 0: a rate this program does not know
    uint8_t DataBits = 8;
    TParity Parity = TParity::None;
    uint8_t StopBits = 1;
    TFlowControl Flow = TFlowControl::None;
    termios Native{};
};

// Line errors reported by the driver since they were last taken.
struct TLineErrors {
    bool Parity = false;
    bool Framing = false;
    bool BufferOverrun = false; // the driver's receive buffer overflowed
    bool Overrun = false;       // the UART's own overrun
    // A hardware overrun alone loses bytes but leaves the rest intact.
    bool SpoilsInput() const { return Parity || Framing || BufferOverrun; }
};

enum class TReadStatus {
    Ok,        // Count bytes, possibly none
    LineError, // a byte arrived marked bad: what was read is worthless
    Gone,      // the device went away
    Failed,
};
struct TReadResult {
    TReadStatus Status = TReadStatus::Ok;
    size_t Count = 0;
};

enum class TWriteStatus {
    Written,    // every byte
    TimedOut,   // Count bytes went before the time ran out
    Failed,     // the write itself was refused
    WaitFailed, // waiting for room failed
};
struct TWriteResult {
    TWriteStatus Status = TWriteStatus::Written;
    size_t Count = 0;
};

class TSerialPort {
public:
    virtual ~TSerialPort() = default;

    // Becomes readable when bytes arrive; reports a hang-up when the device
    // goes away. For poll(); the port keeps it.
    virtual int Descriptor() const = 0;

    virtual bool GetTimeouts(TSerialTimeouts& Timeouts) = 0;
    virtual bool SetTimeouts(const TSerialTimeouts& Timeouts) = 0;
    virtual bool GetLineSettings(TLineSettings& Settings) = 0;
    // Raw mode plus the fields of Settings; the rest of Native as read.
    virtual bool SetLineSettings(const TLineSettings& Settings) = 0;
    // Ports without modem lines (pseudo-terminals) ignore this.
    virtual void SetModemLines(bool Rts, bool Dtr) = 0;
    // On: parity and framing errors are reported (marked in the data and
    // counted where the driver counts). Off: bytes arrive as they are.
    virtual bool SetErrorWatch(bool On) = 0;
    // Wakes a reader only once Byte has arrived (or the device goes away),
    // not at every byte: the bytes before it wait in the driver and a read
    // hands them back together with Byte. -1 wakes at every byte again.
    // A newline byte also ends the wait early, which costs a wake, nothing
    // more; every byte still arrives as it was sent. A port that cannot do
    // this answers false and wakes at every byte.
    virtual bool SetWakeByte(int Byte) { return Byte < 0; }
    // Counted errors since the last call; nothing where the driver has no counters.
    virtual TLineErrors TakeLineErrors() = 0;
    virtual bool Purge(bool Input, bool Output) = 0;
    // Bytes waiting in the input queue.
    virtual bool InputWaiting(size_t& Count) = 0;
    // What is waiting, at most Count bytes, without blocking.
    virtual TReadResult Read(uint8_t* Buffer, size_t Count) = 0;
    // All Count bytes, waiting for room at most TimeoutMs in all.
    virtual TWriteResult Write(const uint8_t* Buffer, size_t Count, int TimeoutMs) = 0;
    virtual bool Close() = 0;
};

// Why a port could not be opened, taken where it failed.
enum class TPortOpenFailure : uint8_t {
    None,
    Absent,    // no such device, or no hardware behind the node
    Denied,    // the user may not open it (EACCES)
    Busy,      // another program holds it (its lock or exclusive mode)
    NotSerial, // the path is no terminal device
    Other,
};
struct TPortOpenError {
    TPortOpenFailure Kind = TPortOpenFailure::None;
    int Errno = 0;
    std::string SystemText; // the system's message for Errno
    bool Failed() const { return Kind != TPortOpenFailure::None; }
    // Same kind and cause: what decides whether the operator hears of it again.
    bool SameAs(const TPortOpenError& B) const { return Kind == B.Kind && Errno == B.Errno; }
};

// Opens the device for reading and writing, for this program alone (an
// advisory lock other programs honour, and the tty's exclusive mode); null
// with Error filled when it cannot. Nothing else is changed.
std::unique_ptr<TSerialPort> OpenSerialPort(const std::string& Path, TPortOpenError& Error);

// Whether the device exists and could be opened exclusively now (Kind None),
// and why not. Opens and closes it without changing anything.
TPortOpenError ProbeSerialPort(const std::string& Path);

using TSerialPortOpener = std::function<std::unique_ptr<TSerialPort>(const std::string& Path, TPortOpenError& Error)>;
using TSerialPortProbe = std::function<TPortOpenError(const std::string& Path)>;

// A process that holds a device: its id and its command name (empty when
// it cannot be read).
struct TPortHolder {
    std::string Pid;
    std::string Name;
    // "process 1234 (minicom)"
    std::string Text() const;
};

// The processes that hold the device: those with the serial programs' lock
// on it (every user's), else those that have it open where this user may
// look (the tty's exclusive mode).
std::vector<TPortHolder> PortHolders(const std::string& Path, const std::string& ProcRoot = "/proc");

// The group that owns the device node, and whether that group may read and
// write it; an empty name when it cannot be told.
struct TPortGroup {
    std::string Name;
    bool MayReadWrite = false;
};
TPortGroup PortGroup(const std::string& Path);

// With PARMRK a byte received with a parity or framing error arrives as
// 0xFF 0x00 b, a break as 0xFF 0x00 0x00, and a real 0xFF doubled. Our frames
// end in 0xFF, so the doubling must be undone before frame assembly. Keeps
// its state across reads, as a mark may be split between two.
class TParmrkDecoder {
public:
    // Decodes In into Out (Out may be In); returns the count of data bytes.
    // Sets Marked when a bad byte was seen (it is not passed on).
    size_t Decode(const uint8_t* In, size_t Count, uint8_t* Out, bool& Marked);
    void Reset() { State = 0; }

private:
    int State = 0; // 0 plain, 1 after 0xFF, 2 after 0xFF 0x00
};
