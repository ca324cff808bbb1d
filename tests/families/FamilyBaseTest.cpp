#include "families/FamilyBase.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

// The shared mechanism on a family of its own: one whose dump request (81)
// is answered under another code (113), as some devices do.
namespace {

constexpr uint8_t DumpRequest = 81;
constexpr uint8_t DumpReply = 113;
constexpr uint8_t HistoryRequest = 82;
constexpr uint8_t HistoryPart = 83; // a frame of the history's answer that does not complete it
constexpr uint8_t Malformed = 99; // a reply this family always refuses

enum TTinyFlag : uint8_t { DumpFlag = DumpReply, IdFlag = 127 };

constexpr TFamilyCommand TinyCommands[] = {
    FlagCommand("CMD_GET_DUMP", DumpRequest, DumpFlag, 1, 500),
    AckCommand("CMD_PING", 20, 250),
};
constexpr TPeriodicRequest TinyRequests[] = {
    {HistoryRequest, 10000, 2000, TRequestTiming::Interval, {HistoryRequest, HistoryPart}}};
constexpr int TinyRequired[] = {DumpFlag, IdFlag};
constexpr TFamilyBase::TTables TinyTables = {Rows(TinyCommands), Rows(TinyRequests), Rows(TinyRequired), {}};

class TTinyFamily : public TFamilyBase {
public:
    TTinyFamily() : TFamilyBase(S, Id, TinyTables) {}

    std::string GetDescription() override { return {}; }
    bool BeginSettings() override { return false; }
    bool ProgramSettings() override { return false; }
    bool SetParameter(const std::string&, int32_t) override { return false; }
    bool GetParameter(const std::string&, TDeviceParameter&) override { return false; }
    std::vector<TNamedValue> ListValues() override { return {}; }

    const TFamilyState& State() const { return S; }

protected:
    std::string DefaultName(int32_t) const override { return {}; }
    void Decode(const TZelLinkMessage& Msg) override
    {
        if (Msg.Code == Malformed)
            throw EGeneralCommError(ReceptionErrorText);
        Flags.SetData(Msg.Code);
        if (Msg.Code == HistoryRequest)
            RequestAnswered(HistoryRequest);
    }

private:
    TFamilyState S;
    TFamilyID Id;
};

TZelLinkMessage From(uint8_t Code, uint8_t Type = 40)
{
    TZelLinkMessage m;
    m.Start = 0x80;
    m.Address = 1;
    m.DeviceType = Type;
    m.Code = Code;
    return m;
}

class FamilyBaseTest : public ::testing::Test {
protected:
    FamilyBaseTest()
    {
        SetTickSource([this] { return Now; });
        Fresh();
    }
    ~FamilyBaseTest() override { SetTickSource({}); }

    // A new family, made now, whose sends are recorded.
    void Fresh()
    {
        Family = std::make_unique<TTinyFamily>();
        Family->OnSend = [this](TFamilyInterface*, const TZelLinkMessage& Msg) {
            Sent.push_back(Msg.Code);
            if (Answer)
                Answer(Msg);
        };
    }

    void Later(std::function<void()> Action)
    {
        QMetaObject::invokeMethod(&Context, std::move(Action), Qt::QueuedConnection);
    }

    uint32_t Now = 0xFFFFF000u; // just below the wrap
    QObject Context;
    std::vector<int> Sent;
    std::function<void(const TZelLinkMessage&)> Answer;
    std::unique_ptr<TTinyFamily> Family;
};

} // namespace

// The awaited flag is the row's, not the command's code: the reply under
// the command's own code does not end the wait.
TEST_F(FamilyBaseTest, ACommandWaitsForItsRowsFlagNotForItsOwnCode)
{
    struct Case {
        uint8_t ReplyCode;
        bool Result;
    };
    for (const Case c : {Case{DumpReply, true}, Case{DumpRequest, false}}) {
        Sent.clear();
        Answer = [&](const TZelLinkMessage& Msg) {
            if (Msg.Code != DumpRequest)
                return;
            Later([&] { Family->ProcessMessage(From(c.ReplyCode)); });
            if (!c.Result)
                Later([&] { Now += 60000; }); // then silence past the time-out
        };
        EXPECT_EQ(Family->SendCommand("CMD_GET_DUMP"), c.Result) << int(c.ReplyCode);
        EXPECT_EQ(Sent, std::vector<int>{DumpRequest});
    }
}

// A minute without errors takes one off, measured across the counter's wrap.
TEST_F(FamilyBaseTest, ErrorForgivenessCountsTheQuietMinuteAcrossTheWrap)
{
    struct Case {
        uint32_t Quiet;
        int32_t ErrorsAfter;
    };
    const Case cases[] = {{59999, 2}, {60000, 2}, {60001, 1}, {70000, 1}};
    for (const Case& c : cases) {
        Family = std::make_unique<TTinyFamily>();
        Now = 0xFFFF0000u; // a minute later is still below the wrap, 70 s is past it
        ASSERT_FALSE(Family->Receive(From(Malformed)));
        ASSERT_FALSE(Family->Receive(From(Malformed)));
        EXPECT_EQ(Family->ErrorCount(), 2);
        Now += c.Quiet; // wraps
        EXPECT_TRUE(Family->Receive(From(50)));
        EXPECT_EQ(Family->ErrorCount(), c.ErrorsAfter) << c.Quiet;
        // Each accepted message after the quiet minute takes one more, down to 0.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(Family->Receive(From(50)));
        EXPECT_EQ(Family->ErrorCount(), c.ErrorsAfter == 2 ? 2 : 0) << c.Quiet;
    }
}

// Within the minute, a run of accepted messages ends the quiet period too:
// stray bad messages between a device's sense (noise on the bus) never add
// up to the five that drop it, while a device that keeps sending bad ones,
// or another device at its address, still gets there. The clock stands
// still here, so only the run can forgive.
TEST_F(FamilyBaseTest, ARunOfAcceptedMessagesForgivesStrayErrors)
{
    struct Case {
        const char* Name;
        int Bad;       // bad messages in a row, then
        int Good;      // accepted ones in a row,
        int Rounds;    // so many times
        int32_t Most;  // the count's highest
        int32_t After; // and its last
    };
    constexpr int run = TFamilyBase::ErrorForgivenessMessages;
    const Case cases[] = {
        {"a stray error between runs of sense", 1, run, 20, 1, 0},
        {"errors more often than a run", 1, run - 1, 5, 5, 5},
        {"a burst of errors, then talk", 4, run + 3, 1, 4, 0},
        {"a burst of errors, then a short talk", 4, run, 1, 4, 3},
        {"bad messages only", 5, 0, 1, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Family = std::make_unique<TTinyFamily>();
        int32_t most = 0;
        for (int r = 0; r < c.Rounds; ++r) {
            for (int i = 0; i < c.Bad; ++i)
                ASSERT_FALSE(Family->Receive(From(Malformed)));
            most = std::max(most, Family->ErrorCount());
            for (int i = 0; i < c.Good; ++i)
                ASSERT_TRUE(Family->Receive(From(50)));
        }
        EXPECT_EQ(most, c.Most);
        EXPECT_EQ(Family->ErrorCount(), c.After);
    }
}

TEST_F(FamilyBaseTest, AnotherTypeCodeIsRejectedCountedAndRaisesNoFlag)
{
    ASSERT_TRUE(Family->Receive(From(50, 40)));
    EXPECT_FALSE(Family->Receive(From(DumpReply, 41)));
    EXPECT_EQ(Family->ErrorCount(), 1);
    EXPECT_FALSE(Family->Received(DumpFlag));
    EXPECT_EQ(Family->State().TypeCode, 40);
}

// Asked every 10 s after an answer, 2 s sooner while unanswered; the
// counter wraps in between.
TEST_F(FamilyBaseTest, PeriodicRequestFollowsItsAnswersAcrossTheWrap)
{
    Family->IsConnected();
    EXPECT_TRUE(Sent.empty());
    Now += 10000;
    Family->IsConnected();
    EXPECT_EQ(Sent, std::vector<int>{HistoryRequest});
    Now += 7999; // unanswered: again 8 s after the request
    Family->IsConnected();
    EXPECT_EQ(Sent.size(), 1u);
    Now += 1;
    Family->IsConnected();
    EXPECT_EQ(Sent.size(), 2u);
    Family->Receive(From(HistoryRequest)); // answered: again 10 s after the answer
    Now += 9999;
    Family->IsConnected();
    EXPECT_EQ(Sent.size(), 2u);
    Now += 1;
    Family->IsConnected();
    EXPECT_EQ(Sent.size(), 3u);
}

TEST_F(FamilyBaseTest, CompletenessNeedsEveryRequiredFlagAndResetClearsThem)
{
    Family->Receive(From(DumpReply));
    EXPECT_FALSE(Family->IsComplete());
    Family->Receive(From(IdFlag));
    EXPECT_TRUE(Family->IsComplete());
    EXPECT_TRUE(Family->ResetData());
    EXPECT_FALSE(Family->Received(DumpFlag));
    EXPECT_FALSE(Family->IsComplete());
}

// An ask waits while its answer is still arriving, backs off while the
// answer does not complete (8 s after the first unanswered ask, then each
// wait twice the one before, up to a minute), and keeps its plain 10 s
// again once an answer completes. Each step moves the clock, feeds a
// frame if it names one, polls, and says whether the ask went then.
TEST_F(FamilyBaseTest, AnAskRespectsItsAnswerOnTheLine)
{
    struct Step {
        uint32_t AfterMs;
        uint8_t Frame; // 0: none
        bool Asked;
    };
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
    };
    const Case cases[] = {
        {"answered each time",
            {{10000, 0, true}, {3000, HistoryRequest, false}, {9999, 0, false}, {1, 0, true}}},
        {"withheld while its answer arrives",
            {{10000, 0, true}, {7500, HistoryPart, false}, {500, 0, false}, {499, 0, false}, {1, 0, true}}},
        {"an answer that goes on arriving holds it back",
            {{10000, 0, true}, {7900, HistoryPart, false}, {900, HistoryPart, false}, {900, HistoryPart, false},
                {999, 0, false}, {1, 0, true}}},
        {"backed off, doubling, up to a minute",
            {{10000, 0, true}, {7999, 0, false}, {1, 0, true}, {15999, 0, false}, {1, 0, true}, {31999, 0, false},
                {1, 0, true}, {59999, 0, false}, {1, 0, true}, {59999, 0, false}, {1, 0, true}}},
        {"a part of its answer does not end the back-off",
            {{10000, 0, true}, {8000, 0, true}, {2000, HistoryPart, false}, {13999, 0, false}, {1, 0, true}}},
        {"back to its interval after its answer completes",
            {{10000, 0, true}, {8000, 0, true}, {16000, 0, true}, {1000, HistoryRequest, false}, {9999, 0, false},
                {1, 0, true}, {7999, 0, false}, {1, 0, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Now = 0xFFFFF000u; // the waits cross the counter's wrap
        Fresh();
        uint32_t elapsed = 0;
        for (const Step& step : c.Steps) {
            Sent.clear();
            Now += step.AfterMs;
            elapsed += step.AfterMs;
            if (step.Frame != 0) {
                ASSERT_TRUE(Family->Receive(From(step.Frame)));
            }
            Family->IsConnected();
            EXPECT_EQ(Sent, step.Asked ? std::vector<int>{HistoryRequest} : std::vector<int>{})
                << "at " << elapsed << " ms";
        }
    }
}
