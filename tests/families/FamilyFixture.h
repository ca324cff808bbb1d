#pragma once

#include "devices/DataFields.h"
#include "families/FamilyBase.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A family interface on a scripted link and a hand-driven clock. What the
// interface sends is recorded; Answer (when set) sees each sent message and
// may queue replies or a time-out, which then arrive inside the interface's
// wait, from the event loop, as they would from a receive thread.
template <class TFamily, uint8_t DefaultType>
class FamilyTest : public ::testing::Test {
protected:
    static constexpr uint8_t TypeCode = DefaultType;

    FamilyTest()
    {
        SetTickSource([this] { return Now; });
        Family = std::make_unique<TFamily>();
        Family->OnSend = [this](TFamilyInterface* Sender, const TZelLinkMessage& Msg) {
            EXPECT_EQ(Sender, Family.get());
            Sent.push_back(Msg);
            if (Answer)
                Answer(Msg);
        };
    }

    ~FamilyTest() override { SetTickSource({}); }

public:
    // A reply as the device sends it.
    static TZelLinkMessage Msg(uint8_t Code, std::vector<uint8_t> Data, uint8_t Type = DefaultType)
    {
        TZelLinkMessage m;
        m.Start = 0x80;
        m.Address = 1;
        m.DeviceType = Type;
        m.Code = Code;
        for (size_t i = 0; i < Data.size() && i < m.Data.size(); ++i)
            m.Data[i] = Data[i];
        m.DataLength = static_cast<uint8_t>(Data.size());
        return m;
    }

    // Value in Count 7-bit groups, most significant first.
    static std::vector<uint8_t> Groups(uint32_t Value, int Count)
    {
        TMessageData data{};
        WriteGroups(data, 0, Count, Value);
        return {data.begin(), data.begin() + Count};
    }

    static TZelLinkMessage ValueReply(uint8_t Code, uint32_t Value, int Count = 3, uint8_t Type = DefaultType)
    {
        return Msg(Code, Groups(Value, Count), Type);
    }

    static TZelLinkMessage Ack(uint8_t Code = 0) { return Msg(Code, {}); }

protected:
    // Feeds a reply straight in; true when it was accepted.
    bool Feed(const TZelLinkMessage& M) { return Family->Receive(M); }

    // Queued for the event loop, so it runs inside the wait that follows.
    void Later(std::function<void()> Action)
    {
        QMetaObject::invokeMethod(&Context, std::move(Action), Qt::QueuedConnection);
    }
    void DeliverLater(const TZelLinkMessage& M)
    {
        Later([this, M] { Family->ProcessMessage(M); });
    }
    // No answer: the clock jumps past every time-out.
    void SilenceLater() { Later([this] { Now += 60000; }); }

    TDeviceParameter Parameter(const std::string& Name)
    {
        TDeviceParameter p;
        EXPECT_TRUE(Family->GetParameter(Name, p)) << Name;
        return p;
    }

    std::vector<uint8_t> SentData(size_t I) const
    {
        return {Sent.at(I).Data.begin(), Sent.at(I).Data.begin() + Sent.at(I).DataLength};
    }

    std::vector<int> SentCodes() const
    {
        std::vector<int> codes;
        for (const TZelLinkMessage& m : Sent)
            codes.push_back(m.Code);
        return codes;
    }

    uint32_t Now = 500000;
    QObject Context; // queued actions die with the test
    std::vector<TZelLinkMessage> Sent;
    std::function<void(const TZelLinkMessage&)> Answer;
    std::unique_ptr<TFamily> Family;
};
