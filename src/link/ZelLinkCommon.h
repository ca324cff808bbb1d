#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>

class QObject;

// One bus message, a plain value copied whole at every hand-over.
struct TZelLinkMessage {
    uint8_t Start = 0;        // 0x80..0xFE; this program always sends 0x80
    uint8_t Address = 0;      // 0 in requests; the sender's bus address in replies
    uint8_t DeviceType = 0;   // 127 (any) in requests; the sender's type code in replies
    uint8_t Code = 0;         // command, reply or data code
    std::array<uint8_t, 128> Data{}; // 7-bit data bytes
    uint8_t DataLength = 0;   // 0..128 sent, 0..123 received
};

bool operator==(const TZelLinkMessage& A, const TZelLinkMessage& B);
inline bool operator!=(const TZelLinkMessage& A, const TZelLinkMessage& B) { return !(A == B); }

// The links' message event: the link that received it, the port ("COM3" or a
// kit's serial number) and a copy of the message. Raised on the main thread.
using TMessageReceiveEvent =
    std::function<void(QObject* Sender, const std::string& PortID, const TZelLinkMessage& Data)>;

// Why a port could not be opened, as the operator is told it.
struct TPortFault {
    bool Absent = false; // the device is simply not there: nothing to tell
    std::string Text;    // the port, its device, the reason and the fix; empty when unknown
};

// Communication failures. Each carries the text the operator sees, and an
// open failure also why the port could not be opened. They are distinct
// types that all derive straight from std::exception.
template <int Kind>
class ECommError : public std::exception {
public:
    explicit ECommError(std::string Message, TPortFault Why = {}) : Text(std::move(Message)), Why(std::move(Why)) {}
    const char* what() const noexcept override { return Text.c_str(); }
    const TPortFault& Fault() const noexcept { return Why; }

private:
    std::string Text;
    TPortFault Why;
};

using EGeneralCommError = ECommError<0>; // setup and reception errors, malformed replies
using EOpenCommError = ECommError<1>;    // a port cannot be opened
using ECloseCommError = ECommError<2>;   // a port cannot be closed
using EReadCommError = ECommError<3>;    // reading from a port failed
using EWriteCommError = ECommError<4>;   // writing to a port failed

// A message as it travels on the wire: start byte (high bit forced on),
// address, type, code, the data bytes, end byte 0xFF. There is no length,
// checksum or escaping: only the start and end bytes have the high bit set.
class TFrame {
public:
    static constexpr size_t MaxSize = 1 + 3 + 128 + 1;
    static constexpr uint8_t EndByte = 0xFF;

    explicit TFrame(const TZelLinkMessage& Msg);

    const uint8_t* Bytes() const { return Buffer.data(); }
    size_t Size() const { return Length; }

private:
    std::array<uint8_t, MaxSize> Buffer{};
    size_t Length = 0;
};

// Turns a byte stream into messages; one per open port, owned by its receive
// thread. Malformed input is dropped without a word: a frame with fewer than
// three header bytes, bytes before any start byte, a frame that runs past
// 126 bytes after its start byte (at most 123 data bytes reach a message).
class TFrameAssembler {
public:
    // Feeds one byte; true when it completed a message, now in Msg.
    bool Push(uint8_t Byte, TZelLinkMessage& Msg);

    // Feeds a run of bytes, calling Deliver for each message in order.
    template <typename Deliver>
    void Feed(const uint8_t* Bytes, size_t Count, Deliver&& deliver)
    {
        TZelLinkMessage msg;
        for (size_t i = 0; i < Count; ++i)
            if (Push(Bytes[i], msg))
                deliver(msg);
    }

    // Abandons the frame in progress (a line error, a purge).
    void Reset() { Position = 0; }
    bool InFrame() const { return Position > 0; }

private:
    std::array<uint8_t, 256> Buffer{};
    unsigned Position = 0; // 0: no frame in progress
};

// The device's own 7-bit character set. Device codes map to Unicode
// characters (for every character of the set, its Windows-1252 code is the
// same code point); codes outside the set show as "_".
char32_t DeviceToDisplayChar(uint8_t Code);
// The inverse; a space gives 32, any character not in the set gives 16.
uint8_t DisplayToDeviceChar(char32_t Ch);

// Whole names: device codes to UTF-8 text and back.
std::string DeviceToDisplayText(const uint8_t* Codes, size_t Count);
std::string DisplayToDeviceText(const std::string& Utf8Text);
