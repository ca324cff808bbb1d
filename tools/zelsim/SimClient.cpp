/*
 * Plays the program's side of a ZelLink line over a serial-style device path, synchronously on the
 * caller's thread. Outgoing messages are framed and written whole. Incoming bytes are kept
 * unparsed in Raw and also fed to Assembler, whose complete messages queue in Pending. The
 * receiving calls all take from that one queue, so a message handed out or skipped by one is gone
 * for the next.
 */
#include "zelsim/SimClient.h"

#include "devices/DeviceInterfaceCommon.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace zelsim {

using TClock = std::chrono::steady_clock;

TSimClient::TSimClient(const std::string& Path)
{
    Fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0)
        throw std::runtime_error("open " + Path + ": " + std::strerror(errno));
    termios t{};
    if (tcgetattr(Fd, &t) == 0) {
        // Raw mode stops the terminal layer from echoing, translating or line-buffering bytes,
        // which would corrupt binary frames.
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        tcsetattr(Fd, TCSANOW, &t);
    }
    // Drops input that arrived before the raw settings took effect.
    tcflush(Fd, TCIFLUSH);
}

TSimClient::~TSimClient()
{
    if (Fd >= 0)
        close(Fd);
}

TZelLinkMessage TSimClient::Request(uint8_t Code, int64_t Value, uint8_t Count, uint8_t Address)
{
    return PackMessage(0, Address, 127, Code, Value, Count);
}

void TSimClient::Send(const TZelLinkMessage& Msg)
{
    const TFrame frame(Msg);
    SendBytes({frame.Bytes(), frame.Bytes() + frame.Size()});
}

void TSimClient::SendBytes(const std::vector<uint8_t>& Bytes)
{
    size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = write(Fd, Bytes.data() + done, Bytes.size() - done);
        // The descriptor is non-blocking, so a full buffer shows up as EAGAIN; wait for room, then
        // resume at done. If 5 of 8 bytes went out, the next write starts at the sixth.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{Fd, POLLOUT, 0};
            poll(&p, 1, 1000);
            continue;
        }
        if (n < 0)
            throw std::runtime_error(std::string("write: ") + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
}

bool TSimClient::ReadSome(std::chrono::milliseconds Timeout)
{
    pollfd p{Fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(std::max<int64_t>(0, Timeout.count())));
    if (r <= 0 || !(p.revents & POLLIN))
        return false;
    uint8_t buffer[1024];
    const ssize_t n = read(Fd, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    Raw.insert(Raw.end(), buffer, buffer + n);
    // One read may complete no message or several.
    Assembler.Feed(buffer, static_cast<size_t>(n), [this](const TZelLinkMessage& m) { Pending.push_back(m); });
    return true;
}

std::optional<TZelLinkMessage> TSimClient::Receive(std::chrono::milliseconds Timeout)
{
    const auto deadline = TClock::now() + Timeout;
    while (Pending.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        // Pending is checked first, so a zero timeout still returns a message already queued but
        // reads nothing new.
        if (left.count() <= 0)
            return std::nullopt;
        ReadSome(left);
    }
    TZelLinkMessage m = Pending.front();
    Pending.pop_front();
    return m;
}

std::optional<TZelLinkMessage> TSimClient::ReceiveMatching(
    const std::function<bool(const TZelLinkMessage&)>& Match, std::chrono::milliseconds Timeout)
{
    const auto deadline = TClock::now() + Timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        // Clamping to zero lets queued messages still be tried after the deadline. Those that fail
        // Match are discarded.
        std::optional<TZelLinkMessage> m = Receive(std::max(left, std::chrono::milliseconds(0)));
        if (!m)
            return std::nullopt;
        if (Match(*m))
            return m;
    }
}

bool TSimClient::Collect(std::vector<TZelLinkMessage>& Out,
    const std::function<bool(const std::vector<TZelLinkMessage>&)>& Done, std::chrono::milliseconds Timeout)
{
    const auto deadline = TClock::now() + Timeout;
    while (!Done(Out)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        std::optional<TZelLinkMessage> m = Receive(std::max(left, std::chrono::milliseconds(0)));
        // On timeout, whatever was gathered stays in Out.
        if (!m)
            return Done(Out);
        Out.push_back(*m);
    }
    return true;
}

} // namespace zelsim
