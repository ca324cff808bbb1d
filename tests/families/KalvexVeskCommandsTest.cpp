/*
 * Sends commands to the battery monitor by name and checks which messages go out, what data they
 * carry and what the call returns. Answer plays the monitor's side of the line, Sent collects the
 * outgoing messages and Now is the clock that waits are measured on. Some commands are done as
 * soon as OnSend has them, while requests stay in the call until a matching reply comes or their
 * time runs out. Sent is cleared before each case, because the checks read it from index 0.
 */
#include "KalvexVeskFixture.h"

using namespace KalvexVesk;

namespace {

// Codes lists the messages one name leads to, in order; CMD_RESET_BATTERY is the case with two, 49
// and then 50.
struct SentCommand {
    const char* Name;
    std::vector<int> Codes;
    std::vector<uint8_t> Data; // of every message sent
};

} // namespace

// The monitor acknowledges nothing: these are done once handed over,
// whatever it answers or does not.
TEST_F(KalvexVeskTest, CommandsAreTrueOnceHandedOverWithoutAnAnswer)
{
    // The password must be stored first: both lock commands send it from the state, so the {2, 87,
    // 77} below depends on this value.
    ASSERT_TRUE(Monitor->SetParameter("STAT_INSTALLER_LOCK_PASSWORD", 43981));
    const SentCommand cases[] = {
        {"CMD_ALARM_OFF", {18}, {}},
        {"CMD_ALARM_ON", {19}, {}},
        {"CMD_DISPLAY_TEST_OFF", {32}, {}},
        {"CMD_DISPLAY_TEST_ON", {33}, {}},
        {"CMD_BACKLIGHT_OFF", {34}, {}},
        {"CMD_BACKLIGHT_ON", {35}, {}},
        {"CMD_REQUEST_MODE_OFF", {38}, {}},
        {"CMD_REQUEST_MODE_ON", {39}, {}},
        {"CMD_RESET_FUNCTIONS", {48}, {}},
        {"CMD_RESET_BATTERY", {49, 50}, {}},
        {"CMD_GET_ALL_PARAMETERS", {79}, {}},
        // 43981 = 2 x 16384 + 87 x 128 + 77: bits 14..20 first.
        {"CMD_INSTALLER_LOCK_OFF", {115}, {2, 87, 77}},
        {"CMD_INSTALLER_LOCK_ON", {116}, {2, 87, 77}},
    };
    // A refusal changes nothing either: nothing waits for it.
    Answer = [this](const TZelLinkMessage&) { DeliverLater(Msg(1, {})); };
    for (const SentCommand& c : cases) {
        Sent.clear();
        EXPECT_TRUE(Monitor->SendCommand(c.Name)) << c.Name;
        EXPECT_EQ(SentCodes(), c.Codes) << c.Name;
        // Stops at the shorter list, so a wrong number of messages is reported by the check above
        // and Codes is not read past its end.
        for (size_t i = 0; i < Sent.size() && i < c.Codes.size(); ++i)
            ExpectRequest(i, static_cast<uint8_t>(c.Codes[i]), c.Data, c.Name);
    }
}

// Each request waits for the reply that answers it, which comes under
// another code than the request's own (except the password's).
TEST_F(KalvexVeskTest, RequestsWaitForTheirAnswersFlag)
{
    struct Case {
        const char* Name;
        uint8_t Request;
        TZelLinkMessage Answer;
    };
    const Case cases[] = {
        {"CMD_GET_INSTALLER_LOCK_PASSWORD", 47, ValueReply(Reply::InstallerLockPassword, 4242)},
        {"CMD_GET_FUNCTION_DUMP", 81, FunctionDump({})},
        {"CMD_GET_HISTORY_DUMP", 82, HistoryDump()},
        {"CMD_GET_ID", 95, ValueReply(Reply::Identification, 104, 2)},
    };
    for (const Case& c : cases) {
        struct Outcome {
            const char* What;
            std::function<void()> Deliver;
            bool Expected;
        };
        // 499 and 500 ms pin the limit: a reply counts only while less than 500 ms have passed.
        // The clock step is queued ahead of the reply, so it has taken effect when the reply
        // arrives.
        std::vector<Outcome> replies = {
            {"its answer", [&] { DeliverLater(c.Answer); }, true},
            {"its answer at 499 ms", [&] { Later([this] { Now += 499; }); DeliverLater(c.Answer); }, true},
            {"its answer at 500 ms", [&] { Later([this] { Now += 500; }); DeliverLater(c.Answer); }, false},
            {"a refusal", [&] { DeliverLater(Msg(1, {})); }, false},
            {"silence", [&] { SilenceLater(); }, false},
        };
        // The password's request and reply share code 47, so this outcome does not exist for it.
        // Silence follows the stray message because that message does not end the wait.
        if (c.Request != c.Answer.Code)
            replies.push_back({"a message under the request's own code",
                [&] { DeliverLater(Msg(c.Request, {})); SilenceLater(); }, false});
        for (const Outcome& r : replies) {
            Sent.clear();
            // Only the request under test is answered. An accepted function dump makes the monitor
            // ask for the missing history as well, which is why just Sent[0] is compared below.
            Answer = [&](const TZelLinkMessage& m) {
                if (m.Code == c.Request)
                    r.Deliver();
            };
            EXPECT_EQ(Monitor->SendCommand(c.Name), r.Expected) << c.Name << ", " << r.What;
            ASSERT_FALSE(Sent.empty());
            EXPECT_EQ(Sent[0].Code, c.Request) << c.Name;
            EXPECT_EQ(Sent[0].DataLength, 0) << c.Name; // a question carries no data
        }
    }
    // The call itself returns only true or false; the value of an accepted answer is found in the
    // state.
    EXPECT_EQ(State().InstallerLockPassword, 4242);
    EXPECT_EQ(Monitor->Version(), 104);
}

// The status word is asked for, then the history; the second answer decides.
TEST_F(KalvexVeskTest, StatusDumpAsksForBothAndFollowsTheHistory)
{
    struct Case {
        const char* What;
        bool StatusWord;
        bool History;
    };
    for (const Case c : {Case{"both", true, true}, Case{"history only", false, true},
             Case{"status word only", true, false}, Case{"neither", false, false}}) {
        Sent.clear();
        Answer = [&](const TZelLinkMessage& m) {
            const bool answers = m.Code == Command::GetStatusWord ? c.StatusWord : c.History;
            if (answers)
                DeliverLater(m.Code == Command::GetStatusWord ? ValueReply(Reply::StatusWord, 1u << 8) : HistoryDump());
            else
                SilenceLater();
        };
        // The codes are the same in all four cases: a status word that never comes does not stop
        // the history request, nor does one that comes make the result true.
        EXPECT_EQ(Monitor->SendCommand("CMD_GET_STATUS_DUMP"), c.History) << c.What;
        EXPECT_EQ(SentCodes(), (std::vector<int>{71, 82})) << c.What;
    }
}

TEST_F(KalvexVeskTest, NamesItLacksGiveFalseAndSendNothing)
{
    // Names match whole and by letter case: cmd_alarm_on and CMD_ALARM_ONX are both refused
    // although CMD_ALARM_ON exists.
    for (const char* name : {"CMD_SYNCHRONIZE", "CMD_SYNCHRONIZE_CEF", "CMD_GET_ALL_STATUS", "CMD_RESET_ALARMS",
             "CMD_CALIBRATION_MODE_ON", "CMD_CALIBRATE_ZERO_V_MAIN", "CMD_GET_EXTERNAL_ALARMS", "cmd_alarm_on",
             "CMD_ALARM_ONX", "", "PAR_BATTERY_VOLTAGE"})
        EXPECT_FALSE(Monitor->SendCommand(name)) << name;
    EXPECT_TRUE(Sent.empty());
}

TEST_F(KalvexVeskTest, WithoutASendEventNothingIsTrue)
{
    // True means handed over, so with nothing to hand the message to, even commands that need no
    // answer are false.
    Monitor->OnSend = nullptr;
    EXPECT_FALSE(Monitor->SendCommand("CMD_ALARM_ON"));
    EXPECT_FALSE(Monitor->SendCommand("CMD_RESET_BATTERY"));
    // A request's wait still runs its time (the clock jumps past it here).
    SilenceLater();
    EXPECT_FALSE(Monitor->SendCommand("CMD_GET_ID"));
}
