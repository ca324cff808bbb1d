#pragma once

#include "families/KalvexProInterface.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

// A monitor interface on a scripted link and a hand-driven clock. What the
// interface sends is recorded; Answer (when set) sees each sent message and
// may queue replies or a time-out, which then arrive inside the interface's
// wait, from the event loop, as they would from a receive thread.
class KalvexProTest : public ::testing::Test {
protected:
    static constexpr uint8_t TypeCode = KalvexPro::ProTypeCode;

    KalvexProTest()
    {
        SetTickSource([this] { return Now; });
        Monitor = std::make_unique<TKalvexProInterface>();
        Monitor->OnSend = [this](TFamilyInterface* Sender, const TZelLinkMessage& Msg) {
            EXPECT_EQ(Sender, Monitor.get());
            Sent.push_back(Msg);
            if (Answer)
                Answer(Msg);
        };
    }

    ~KalvexProTest() override { SetTickSource({}); }

public:
    // A reply as the monitor sends it.
    static TZelLinkMessage Msg(uint8_t Code, std::vector<uint8_t> Data, uint8_t Type = TypeCode)
    {
        TZelLinkMessage m;
        m.Start = 0x80;
        m.Address = 1;
        m.DeviceType = Type;
        m.Code = Code;
        for (size_t i = 0; i < Data.size(); ++i)
            m.Data[i] = Data[i];
        m.DataLength = static_cast<uint8_t>(Data.size());
        return m;
    }

    // Value in Count 7-bit groups, most significant first.
    static std::vector<uint8_t> Groups(uint32_t Value, int Count)
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(Count));
        for (int i = Count - 1; i >= 0; --i, Value >>= 7)
            bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(Value & 0x7F);
        return bytes;
    }

    static TZelLinkMessage ValueReply(uint8_t Code, uint32_t Value, int Count = 3)
    {
        return Msg(Code, Groups(Value, Count));
    }

    static TZelLinkMessage Ack(uint8_t Code = KalvexPro::Reply::Acknowledge) { return Msg(Code, {}); }

    // The function group replies of a monitor holding Codes.
    static std::vector<TZelLinkMessage> FunctionDump(const KalvexPro::TSettingCodes& Codes, int32_t Version)
    {
        std::vector<TZelLinkMessage> dump;
        for (int group = 1; group <= KalvexPro::FunctionGroupCount; ++group) {
            TZelLinkMessage m = Msg(KalvexPro::Reply::FunctionGroup, {});
            m.DataLength = KalvexPro::WriteFunctionGroup(*KalvexPro::FunctionGroupLayout(group, Version), Codes, m.Data);
            dump.push_back(m);
        }
        return dump;
    }

protected:
    // Feeds a reply straight in; true when it was accepted.
    bool Feed(const TZelLinkMessage& M) { return Monitor->Receive(M); }

    // Identifies the monitor with Version (which makes it ask for all status).
    void Identify(int32_t Version)
    {
        ASSERT_TRUE(Feed(ValueReply(KalvexPro::Reply::Identification, static_cast<uint32_t>(Version), 2)));
        Sent.clear();
    }

    // Makes the monitor hold Codes, as after a function dump.
    void LoadFunctions(const KalvexPro::TSettingCodes& Codes)
    {
        for (const TZelLinkMessage& m : FunctionDump(Codes, Monitor->Version()))
            ASSERT_TRUE(Feed(m));
    }

    // Queued for the event loop, so it runs inside the wait that follows.
    void Later(std::function<void()> Action)
    {
        QMetaObject::invokeMethod(&Context, std::move(Action), Qt::QueuedConnection);
    }
    void DeliverLater(const TZelLinkMessage& M)
    {
        Later([this, M] { Monitor->ProcessMessage(M); });
    }
    // No answer: the clock jumps past every time-out.
    void SilenceLater() { Later([this] { Now += 60000; }); }

    TDeviceParameter Parameter(const std::string& Name)
    {
        TDeviceParameter p;
        EXPECT_TRUE(Monitor->GetParameter(Name, p)) << Name;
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
    std::unique_ptr<TKalvexProInterface> Monitor;
};
