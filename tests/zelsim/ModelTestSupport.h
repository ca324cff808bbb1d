#pragma once

// Small helpers for the tests of the device models and the bus: requests as
// the program builds them, exchanges over a bus, and the replies taken apart.

#include "zelsim/SimClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace zelsim::test {

inline TZelLinkMessage Request(uint8_t Code, int64_t Value = 0, uint8_t Count = 0)
{
    return TSimClient::Request(Code, Value, Count);
}

inline std::vector<uint8_t> DataOf(const TZelLinkMessage& M)
{
    return {M.Data.begin(), M.Data.begin() + M.DataLength};
}

// The one reply expected; an empty message (and a failure) otherwise.
inline TZelLinkMessage Only(const std::vector<TZelLinkMessage>& Replies)
{
    EXPECT_EQ(Replies.size(), 1u);
    return Replies.empty() ? TZelLinkMessage{} : Replies.front();
}

// The first message with Code, or nullptr.
inline const TZelLinkMessage* Find(const std::vector<TZelLinkMessage>& Messages, uint8_t Code)
{
    for (const TZelLinkMessage& m : Messages)
        if (m.Code == Code)
            return &m;
    return nullptr;
}

// Over a simulated bus: the replies to one request, until Count have come.
inline std::vector<TZelLinkMessage> Exchange(TSimClient& Client, const TZelLinkMessage& Request, size_t Count,
    std::chrono::milliseconds Timeout = std::chrono::seconds(10))
{
    Client.Send(Request);
    std::vector<TZelLinkMessage> replies;
    Client.Collect(replies, [Count](const auto& r) { return r.size() >= Count; }, Timeout);
    return replies;
}

inline TZelLinkMessage ExchangeOne(TSimClient& Client, const TZelLinkMessage& Request)
{
    return Only(Exchange(Client, Request, 1));
}

} // namespace zelsim::test
