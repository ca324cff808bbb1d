#pragma once

#include "devices/DataFields.h"
#include "families/FamilyBase.h"
#include "families/FamilyTables.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// What a catalogue row shows beside its value: a case table's row type.
struct CatalogueRowCase {
    const char* Name;
    const char* Group;
    const char* Subgroup;
    const char* Caption;
    const char* Units;
    int32_t Minimum;
    int32_t Maximum;
    int32_t Decimals;
};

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

    static TZelLinkMessage Ack(uint8_t Code = CommonReply::Acknowledge) { return Msg(Code, {}); }

    // A reply of a flag byte and a 28-bit number, as the inverters' and the
    // chargers' measurements come.
    static TZelLinkMessage Flagged(uint8_t Code, uint32_t Number, uint8_t FlagByte = 0)
    {
        std::vector<uint8_t> data = Groups(Number, 4);
        data.insert(data.begin(), FlagByte);
        return Msg(Code, data);
    }

    // A 28-bit number in 4 bytes.
    static TZelLinkMessage Number4(uint8_t Code, uint32_t Number) { return ValueReply(Code, Number, 4); }

    // How a command that waits for the acknowledgement may be answered, and
    // what it then answers; Other is a reply that is no acknowledgement.
    struct AcknowledgeCase {
        const char* What;
        std::function<void()> Reply;
        bool Expected;
    };
    std::vector<AcknowledgeCase> AcknowledgeCases(const TZelLinkMessage& Other)
    {
        return {
            {"ack", [this] { DeliverLater(Ack()); }, true},
            {"refused", [this] { DeliverLater(Ack(CommonReply::Refused)); }, false},
            {"refused otherwise", [this] { DeliverLater(Ack(CommonReply::Refused2)); }, false},
            {"other reply only", [this, Other] { DeliverLater(Other); SilenceLater(); }, false},
            {"silence", [this] { SilenceLater(); }, false},
        };
    }

protected:
    // Feeds a reply straight in; true when it was accepted.
    bool Feed(const TZelLinkMessage& M) { return Family->Receive(M); }

    // Identifies the device with Version, and forgets what that made it send.
    void Identify(int32_t Version)
    {
        ASSERT_TRUE(Feed(ValueReply(CommonReply::Identification, static_cast<uint32_t>(Version), 2)));
        Sent.clear();
    }

    // A device heard for the first time, on the same send event.
    void Renew()
    {
        TFamilyInterface::TSendEvent send = Family->OnSend;
        Family = std::make_unique<TFamily>();
        Family->OnSend = send;
    }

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

    // GetParameter answers false for Name and leaves the record alone.
    void ExpectNoParameter(const std::string& Name, const std::string& What = {})
    {
        TDeviceParameter p;
        p.Caption = "untouched";
        EXPECT_FALSE(Family->GetParameter(Name, p)) << Name << What;
        EXPECT_EQ(p.Caption, "untouched") << Name << What;
    }

    // P shows the group, captions, units and range of Row (a row of any case
    // table with the members of CatalogueRowCase).
    template <class TRowCase>
    static void ExpectShownAs(const TDeviceParameter& P, const TRowCase& Row)
    {
        EXPECT_EQ(P.Group, Row.Group) << Row.Name;
        EXPECT_EQ(P.Subgroup, Row.Subgroup) << Row.Name;
        EXPECT_EQ(P.Caption, Row.Caption) << Row.Name;
        EXPECT_EQ(P.Units, Row.Units) << Row.Name;
        EXPECT_EQ(P.Minimum, Row.Minimum) << Row.Name;
        EXPECT_EQ(P.Maximum, Row.Maximum) << Row.Name;
        EXPECT_EQ(P.Decimals, Row.Decimals) << Row.Name;
    }

    // A front panel item (a family with panel items): its field, set alone to
    // Number, shows Text, in the range 0..2.
    struct PanelCase {
        const char* Name;
        int32_t& (*Field)(typename TFamily::TState& State);
        int32_t Number;
        const char* Text;
    };

    template <size_t N>
    static void ExpectPanelItems(const PanelCase (&Cases)[N])
    {
        for (const PanelCase& c : Cases) {
            typename TFamily::TState state;
            c.Field(state) = c.Number;
            TDeviceParameter p;
            ASSERT_TRUE(TFamily::CatalogueParameter(c.Name, state, p)) << c.Name;
            EXPECT_EQ(p.ValueText, c.Text) << c.Name;
            EXPECT_EQ(p.Value, c.Number) << c.Name;
            EXPECT_EQ(p.Maximum, 2) << c.Name; // the range stays the green one
        }
    }

    // The family's listing of its values, by name; a name listed twice fails.
    std::map<std::string, TNamedValue> Listing()
    {
        std::map<std::string, TNamedValue> byName;
        for (TNamedValue& value : Family->ListValues()) {
            const std::string name = value.Name;
            EXPECT_TRUE(byName.emplace(name, std::move(value)).second) << name << " listed twice";
        }
        return byName;
    }

    // Every listed name reads through GetParameter as the listing shows it.
    void ExpectListingReadsAsGetParameter(const std::string& What)
    {
        for (const auto& [name, listed] : Listing()) {
            TDeviceParameter p;
            ASSERT_TRUE(Family->GetParameter(name, p)) << name << What;
            const TDeviceParameter& l = listed.Parameter;
            EXPECT_EQ(p.Group, l.Group) << name << What;
            EXPECT_EQ(p.Subgroup, l.Subgroup) << name << What;
            EXPECT_EQ(p.Caption, l.Caption) << name << What;
            EXPECT_EQ(p.ValueText, l.ValueText) << name << What;
            EXPECT_EQ(p.Units, l.Units) << name << What;
            EXPECT_EQ(p.Value, l.Value) << name << What;
            EXPECT_EQ(p.Minimum, l.Minimum) << name << What;
            EXPECT_EQ(p.Maximum, l.Maximum) << name << What;
            EXPECT_EQ(p.Decimals, l.Decimals) << name << What;
        }
    }

    // Connected from Heard (accepted) for two seconds and not a tick longer;
    // Rejected (refused, counted as an error) is a sign of life too.
    void ExpectConnectedForTwoSecondsAfter(const TZelLinkMessage& Heard, const TZelLinkMessage& Rejected)
    {
        EXPECT_FALSE(Family->IsConnected()); // never heard
        ASSERT_TRUE(Feed(Heard));
        EXPECT_TRUE(Family->IsConnected());
        Now += 2000;
        EXPECT_TRUE(Family->IsConnected());
        Now += 1;
        EXPECT_FALSE(Family->IsConnected());
        EXPECT_FALSE(Feed(Rejected));
        EXPECT_TRUE(Family->IsConnected());
    }

    // Polled Ms - 1 ticks from now, the requests sent by then are Before;
    // one tick later, At (both counted since Sent was last cleared).
    void ExpectPolledAt(uint32_t Ms, const std::vector<int>& Before, const std::vector<int>& At)
    {
        Now += Ms - 1;
        Family->IsConnected();
        EXPECT_EQ(SentCodes(), Before) << "after " << Ms - 1 << " ms";
        Now += 1;
        Family->IsConnected();
        EXPECT_EQ(SentCodes(), At) << "after " << Ms << " ms";
    }

    // Sent message I is a request as every family sends it: to address 0,
    // from type 127, Code with Data.
    void ExpectRequest(size_t I, uint8_t Code, const std::vector<uint8_t>& Data, const std::string& What)
    {
        ASSERT_LT(I, Sent.size()) << What;
        EXPECT_EQ(Sent[I].Code, Code) << What;
        EXPECT_EQ(SentData(I), Data) << What;
        EXPECT_EQ(Sent[I].Start, 0x80) << What;
        EXPECT_EQ(Sent[I].Address, 0) << What;
        EXPECT_EQ(Sent[I].DeviceType, 127) << What;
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
