#pragma once

// The program's end of a simulated bus, for tests and tools that talk to the
// simulator directly: opens the port raw, sends frames, assembles replies.
// Not thread-safe; one thread uses it.

#include "link/ZelLinkCommon.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelsim {

class TSimClient {
public:
    // Opens Path and drops whatever the devices said before. Raises
    // std::runtime_error when it cannot be opened.
    explicit TSimClient(const std::string& Path);
    ~TSimClient();
    TSimClient(const TSimClient&) = delete;
    TSimClient& operator=(const TSimClient&) = delete;

    // A request as the program builds it: address 0 (everyone) unless given,
    // type 127, Value cut into Count 7-bit groups.
    static TZelLinkMessage Request(uint8_t Code, int64_t Value = 0, uint8_t Count = 0, uint8_t Address = 0);

    void Send(const TZelLinkMessage& Msg);
    // Raw bytes, for frames no builder would make.
    void SendBytes(const std::vector<uint8_t>& Bytes);

    // The next message, or nothing when none came in time.
    std::optional<TZelLinkMessage> Receive(std::chrono::milliseconds Timeout);
    // The first message that Match accepts; the ones before it are dropped.
    std::optional<TZelLinkMessage> ReceiveMatching(
        const std::function<bool(const TZelLinkMessage&)>& Match, std::chrono::milliseconds Timeout);
    // Messages until Done accepts the list so far; false when time ran out.
    bool Collect(std::vector<TZelLinkMessage>& Out,
        const std::function<bool(const std::vector<TZelLinkMessage>&)>& Done, std::chrono::milliseconds Timeout);

    // Every byte read since the port was opened.
    const std::vector<uint8_t>& RawBytes() const { return Raw; }

private:
    // Reads what arrives within Timeout into Pending; false on time-out.
    bool ReadSome(std::chrono::milliseconds Timeout);

    int Fd = -1;
    TFrameAssembler Assembler;
    std::deque<TZelLinkMessage> Pending;
    std::vector<uint8_t> Raw;
};

} // namespace zelsim
