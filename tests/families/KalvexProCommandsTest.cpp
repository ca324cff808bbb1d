/*
 * Sends commands by name through SendCommand and checks the bytes that leave, the result returned
 * and the state kept afterwards. Requests gather in Sent, while the Answer callback plays the
 * device by queueing replies with DeliverLater or letting the wait run out with SilenceLater.
 * Answer must be set before the command goes out, because SendCommand returns only once its wait
 * has ended. Sent keeps growing from one command to the next, so tests that check positions or
 * counts clear it first. Later tests cover replies in several parts, the failure recorded in
 * LastExchange, and exceptions thrown by the link.
 */
#include "KalvexProFixture.h"

#include <functional>

using namespace KalvexPro;

namespace {

struct CommandBytes {
    const char* Name;
    uint8_t Code;
    // Argument bytes in sending order, highest seven bits first; empty for a command that goes out
    // as a bare code.
    std::vector<uint8_t> Data;
};

} // namespace

TEST_F(KalvexProTest, AcknowledgedCommandsSendTheirCodeAndArgument)
{
    // The mask drops bit 16 and leaves 0xABCD, a value that needs all 16 bits. It has to be stored
    // before the loop, since both lock commands take their argument from this parameter.
    ASSERT_TRUE(Monitor->SetParameter("STAT_INSTALLER_LOCK_PASSWORD", 0x1ABCD & 0xFFFF)); // 43981
    // Several names may share a code: the four zero calibrations all send 56 and the four full
    // ones 57, so only the last data byte, 0 to 3, tells the channels apart.
    const CommandBytes cases[] = {
        {"CMD_ALARM_OFF", 18, {}},
        {"CMD_ALARM_ON", 19, {}},
        {"CMD_DISPLAY_TEST_OFF", 32, {}},
        {"CMD_DISPLAY_TEST_ON", 33, {}},
        {"CMD_BACKLIGHT_OFF", 34, {}},
        {"CMD_BACKLIGHT_ON", 35, {}},
        {"CMD_CALIBRATION_MODE_OFF", 36, {}},
        {"CMD_CALIBRATION_MODE_ON", 37, {}},
        {"CMD_REQUEST_MODE_OFF", 38, {}},
        {"CMD_REQUEST_MODE_ON", 39, {}},
        {"CMD_SYNCHRONIZE", 44, {}},
        {"CMD_SYNCHRONIZE_CEF", 45, {}},
        // 43981 = 2 x 16384 + 87 x 128 + 77: bits 14..20 first.
        {"CMD_INSTALLER_LOCK_OFF", 46, {2, 87, 77}},
        {"CMD_INSTALLER_LOCK_ON", 47, {2, 87, 77}},
        {"CMD_RESET_FUNCTIONS", 48, {}},
        {"CMD_RESET_BATTERY", 50, {}},
        {"CMD_RESET_ALARMS", 51, {}},
        {"CMD_CALIBRATE_ZERO_V_AUX", 56, {0, 0}},
        {"CMD_CALIBRATE_ZERO_V_MAIN", 56, {0, 1}},
        {"CMD_CALIBRATE_ZERO_I_MAIN_LOW", 56, {0, 2}},
        {"CMD_CALIBRATE_ZERO_I_MAIN_HIGH", 56, {0, 3}},
        {"CMD_CALIBRATE_FULL_V_AUX", 57, {0, 0}},
        {"CMD_CALIBRATE_FULL_V_MAIN", 57, {0, 1}},
        {"CMD_CALIBRATE_FULL_I_MAIN_LOW", 57, {0, 2}},
        {"CMD_CALIBRATE_FULL_I_MAIN_HIGH", 57, {0, 3}},
    };
    // The status word request is a question and gets a value back; an acknowledgement is what the
    // commands in the table wait for.
    Answer = [this](const TZelLinkMessage& m) {
        DeliverLater(m.Code == Command::GetStatusWord ? ValueReply(Reply::StatusWord, 0) : Ack());
    };
    for (const CommandBytes& c : cases) {
        // Makes the command under test request 0, whatever the case before it sent.
        Sent.clear();
        EXPECT_TRUE(Monitor->SendCommand(c.Name)) << c.Name;
        // A lock change is followed by a request for the status word.
        const bool lockChange = c.Code == Command::InstallerLockOff || c.Code == Command::InstallerLock;
        // An assertion that stops the test, because the next check looks into request 0 and would
        // have nothing to read if the command had sent nothing.
        ASSERT_EQ(Sent.size(), lockChange ? 2u : 1u) << c.Name;
        ExpectRequest(0, c.Code, c.Data, c.Name);
    }
}

TEST_F(KalvexProTest, AcknowledgeWaitFailsOnRefusalOrSilence)
{
    // The voltage passed in is a valid message but no acknowledgement, which gives the cases a
    // reply of the wrong kind to work with.
    for (const AcknowledgeCase& c : AcknowledgeCases(ValueReply(Reply::MainBatteryVoltage, 5))) {
        Answer = [&c](const TZelLinkMessage&) { c.Reply(); };
        EXPECT_EQ(Monitor->SendCommand("CMD_RESET_ALARMS"), c.Expected) << c.What;
    }
}

TEST_F(KalvexProTest, UnknownCommandNamesSendNothing)
{
    // Each name misses in its own way: wrong case, one letter too many, empty, a parameter instead
    // of a command, and a mere beginning of CMD_GET_STATUS_DUMP. Lookup must therefore compare the
    // whole name, case included.
    for (const char* name : {"cmd_alarm_off", "CMD_ALARM_OFFX", "", "PAR_MAIN_BATTERY_VOLTAGE", "CMD_GET_STATUS"})
        EXPECT_FALSE(Monitor->SendCommand(name)) << name;
    EXPECT_TRUE(Sent.empty());
}

TEST_F(KalvexProTest, WithoutASendEventCommandsFail)
{
    Monitor->OnSend = nullptr;
    EXPECT_FALSE(Monitor->SendCommand("CMD_ALARM_ON"));
    // This request waits for no reply, so its failure can only come from the missing send event.
    EXPECT_FALSE(Monitor->SendCommand("CMD_GET_ALL_STATUS"));
    // A flag wait still runs its time (the clock jumps past it here).
    SilenceLater();
    EXPECT_FALSE(Monitor->SendCommand("CMD_GET_ID"));
    EXPECT_FALSE(Monitor->ProgramSettings());
}

TEST_F(KalvexProTest, RequestsWithoutAWaitAreTrueOnceHandedOver)
{
    // Answer is not set in this test, so true here means only that the request was handed to
    // OnSend, not that the monitor reacted.
    EXPECT_TRUE(Monitor->SendCommand("CMD_GET_ALL_STATUS"));
    EXPECT_TRUE(Monitor->SendCommand("CMD_GET_ALL_PARAMETERS"));
    EXPECT_EQ(SentCodes(), (std::vector<int>{110, 111}));
}

TEST_F(KalvexProTest, DataRequestsWaitForTheirReplies)
{
    // Code 47 is answered with the password instead of an acknowledgement, because in this test it
    // is sent as a question.
    Answer = [this](const TZelLinkMessage& m) {
        if (m.Code == Command::GetId)
            DeliverLater(ValueReply(Reply::Identification, 104, 2));
        if (m.Code == Command::InstallerLock)
            DeliverLater(ValueReply(Reply::InstallerLockPassword, 4242));
        if (m.Code == Command::GetExternalAlarms)
            DeliverLater(ValueReply(Reply::ExternalAlarms, 2, 2));
    };
    EXPECT_TRUE(Monitor->SendCommand("CMD_GET_ID"));
    EXPECT_EQ(Monitor->Version(), 104);

    // A value other than 4242, so that the check below can pass only if the reply has overwritten
    // it.
    Monitor->SetParameter("STAT_INSTALLER_LOCK_PASSWORD", 1);
    // Drops what CMD_GET_ID sent, including any follow-up to the identification, so that the lock
    // question is Sent[0].
    Sent.clear();
    EXPECT_TRUE(Monitor->SendCommand("CMD_GET_INSTALLER_LOCK_PASSWORD"));
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].Code, 47);
    EXPECT_EQ(Sent[0].DataLength, 0); // without data: a question, not the lock
    EXPECT_EQ(Monitor->State().InstallerLockPassword, 4242);

    EXPECT_TRUE(Monitor->SendCommand("CMD_GET_EXTERNAL_ALARMS"));
    // The reply carried 2, binary 10: the second alarm is on and the first is off.
    EXPECT_EQ(Parameter("STAT_EXTERNAL_ALARM_2").ValueText, "On");
}

TEST_F(KalvexProTest, DataRequestFailsOnRefusalAndOnAnEarlierReply)
{
    Answer = [this](const TZelLinkMessage&) { DeliverLater(Ack(Reply::Refused)); };
    EXPECT_FALSE(Monitor->SendCommand("CMD_GET_ID"));

    // A reply that came before the request does not answer it.
    Answer = nullptr;
    // Taking in an identification sends a request of its own, which is why Answer is emptied
    // first; the refusing one would otherwise reply to it.
    ASSERT_TRUE(Feed(ValueReply(Reply::Identification, 101, 2)));
    Answer = [this](const TZelLinkMessage&) { SilenceLater(); };
    EXPECT_FALSE(Monitor->SendCommand("CMD_GET_ID"));
}

TEST_F(KalvexProTest, FunctionDumpNeedsAllSixGroups)
{
    TSettingCodes codes{};
    codes[0] = 52;
    codes[42] = 1;
    // No identification has been fed, so the groups are laid out for version -1. Writer and reader
    // must use the same layout, or the codes would land in other settings.
    const std::vector<TZelLinkMessage> dump = FunctionDump(codes, -1);
    Answer = [&](const TZelLinkMessage& m) {
        // Without this check another kind of request would queue the whole dump a second time.
        if (m.Code != Command::FunctionGroup)
            return;
        for (const TZelLinkMessage& group : dump)
            DeliverLater(group);
    };
    EXPECT_TRUE(Monitor->SendCommand("CMD_GET_FUNCTION_DUMP"));
    EXPECT_EQ(Parameter("FUNC_AUTO_SYNC_VOLTAGE").Value, 52);
    EXPECT_EQ(Parameter("FUNC_SETUP_LOCK").Value, 1);

    Answer = [&](const TZelLinkMessage&) {
        // Stops one short of the end, so groups 1 to 5 arrive. Group 6 did arrive for the first
        // command, and that earlier copy must not count for this one.
        for (size_t i = 0; i + 1 < dump.size(); ++i) // group 6 never comes
            DeliverLater(dump[i]);
        SilenceLater();
    };
    EXPECT_FALSE(Monitor->SendCommand("CMD_GET_FUNCTION_DUMP"));
}

TEST_F(KalvexProTest, HistoryDumpNeedsBothParts)
{
    // The first data byte names the part; 25 and 11 are the full lengths of parts 1 and 2, that
    // byte included.
    TZelLinkMessage part1 = Msg(Reply::HistoryDump, std::vector<uint8_t>(25, 0));
    TZelLinkMessage part2 = Msg(Reply::HistoryDump, std::vector<uint8_t>(11, 0));
    part1.Data[0] = 1;
    part2.Data[0] = 2;
    Answer = [&](const TZelLinkMessage&) {
        DeliverLater(part1);
        DeliverLater(part2);
    };
    EXPECT_TRUE(Monitor->SendCommand("CMD_GET_HISTORY_DUMP"));
    Answer = [&](const TZelLinkMessage&) {
        // Part 1 is known from the command before, yet the new request has to wait for it again.
        DeliverLater(part2);
        SilenceLater();
    };
    EXPECT_FALSE(Monitor->SendCommand("CMD_GET_HISTORY_DUMP"));
}

TEST_F(KalvexProTest, StatusDumpSendsAllThreeRequestsAndFollowsTheLastAnswer)
{
    const TZelLinkMessage alarms = ValueReply(Reply::ExternalAlarms, 1, 2);
    // Only the external alarms answer.
    Answer = [&](const TZelLinkMessage& m) {
        if (m.Code == Command::GetExternalAlarms)
            DeliverLater(alarms);
        else
            SilenceLater();
    };
    EXPECT_TRUE(Monitor->SendCommand("CMD_GET_STATUS_DUMP"));
    // Silence on the first two requests neither stops the third nor spoils the result.
    EXPECT_EQ(SentCodes(), (std::vector<int>{103, 115, 116}));

    // All but the last answer.
    Sent.clear();
    std::vector<uint8_t> dump(13, 0);
    dump[0] = 1;
    Answer = [&](const TZelLinkMessage& m) {
        if (m.Code == Command::GetStatusWord)
            DeliverLater(ValueReply(Reply::StatusWord, 0));
        else if (m.Code == Command::GetStatusDump)
            DeliverLater(Msg(Reply::StatusDump, dump));
        else
            SilenceLater();
    };
    EXPECT_FALSE(Monitor->SendCommand("CMD_GET_STATUS_DUMP"));
    EXPECT_EQ(SentCodes(), (std::vector<int>{103, 115, 116}));
}

// A command that fails says whether the monitor refused it or did not answer.
TEST_F(KalvexProTest, AFailedCommandSaysWhetherItWasRefusedOrNotAnswered)
{
    // Reply plays the device, and Failure is what LastExchange must report; the expected result of
    // SendCommand follows from it, true only for None.
    const struct {
        const char* What;
        std::function<void()> Reply;
        TExchangeFailure Failure;
    } cases[] = {
        {"ack", [this] { DeliverLater(Ack()); }, TExchangeFailure::None},
        {"refused", [this] { DeliverLater(Ack(Reply::Refused)); }, TExchangeFailure::Refused},
        {"refused otherwise", [this] { DeliverLater(Ack(Reply::Refused2)); }, TExchangeFailure::Refused},
        {"silent", [this] { SilenceLater(); }, TExchangeFailure::NotAcknowledged},
    };
    for (const auto& c : cases) {
        Answer = [&](const TZelLinkMessage&) { c.Reply(); };
        EXPECT_EQ(Monitor->SendCommand("CMD_RESET_BATTERY"), c.Failure == TExchangeFailure::None) << c.What;
        EXPECT_EQ(Monitor->LastExchange().Failure, c.Failure) << c.What;
        // The time allowed is recorded for an answered command as well, not just after a timeout.
        EXPECT_EQ(Monitor->LastExchange().TimeoutMs, 1000u) << c.What;
    }
    // The last case left NotAcknowledged behind, so NoDevice shows that an unknown name replaces
    // the old record too.
    EXPECT_FALSE(Monitor->SendCommand("CMD_NO_SUCH_THING"));
    EXPECT_EQ(Monitor->LastExchange().Failure, TExchangeFailure::NoDevice);
}

TEST_F(KalvexProTest, LinkWriteErrorsReachTheCaller)
{
    Monitor->OnSend = [](TFamilyInterface*, const TZelLinkMessage&) { throw EWriteCommError("Write failed!"); };
    EXPECT_THROW(Monitor->SendCommand("CMD_ALARM_ON"), EWriteCommError);
    // The exception passes through SendCommand, but the failure is recorded before it leaves.
    EXPECT_EQ(Monitor->LastExchange().Failure, TExchangeFailure::PortGone);
    EXPECT_THROW(Monitor->ProgramSettings(), EWriteCommError);
    EXPECT_EQ(Monitor->LastExchange().Failure, TExchangeFailure::PortGone);
    // Programming goes group by group, and the record names the one that failed, here the first.
    EXPECT_EQ(Monitor->LastExchange().Group, 1);
    // The identification is taken in before its follow-up request fails.
    EXPECT_THROW(Monitor->ProcessMessage(ValueReply(Reply::Identification, 103, 2)), EWriteCommError);
    EXPECT_EQ(Monitor->Version(), 103);
    EXPECT_EQ(Monitor->State().TypeCode, TypeCode);
    EXPECT_TRUE(Monitor->Received(Reply::Identification));
}

// A status word sent before the unlock may be delivered before the
// acknowledgement: what is read of the lock afterwards must follow the
// acknowledgement, not that word.
TEST_F(KalvexProTest, AcknowledgedLockChangeIsWhatTheLockReadsAfterwards)
{
    Identify(103);
    const uint32_t locked = 1u << KalvexPro::StatusWordBits::InstallerLockBit;
    ASSERT_TRUE(Feed(ValueReply(KalvexPro::Reply::StatusWord, locked)));
    // The test must start out locked, or the 0 expected after the unlock would prove nothing.
    ASSERT_EQ(Parameter("STAT_INSTALLER_LOCK").Value, 1);

    Monitor->SetParameter("STAT_INSTALLER_LOCK_PASSWORD", 1234);
    Answer = [this](const TZelLinkMessage& m) {
        if (m.Code == KalvexPro::Command::InstallerLockOff) {
            DeliverLater(Ack());
        }
        // The status word asked for afterwards is silent: the
        // acknowledgement alone must already decide.
        if (m.Code == KalvexPro::Command::GetStatusWord)
            SilenceLater();
    };
    // Succeeds although the status word request that follows gets no answer: the acknowledgement
    // alone settles the result.
    EXPECT_TRUE(Monitor->SendCommand("CMD_INSTALLER_LOCK_OFF"));
    EXPECT_EQ(Parameter("STAT_INSTALLER_LOCK").Value, 0);
    EXPECT_EQ(Sent.back().Code, KalvexPro::Command::GetStatusWord);

    // This time the status word does come and agrees with the acknowledgement, so the lock must
    // read 1 again.
    Answer = [this](const TZelLinkMessage& m) {
        if (m.Code == KalvexPro::Command::InstallerLock)
            DeliverLater(Ack());
        if (m.Code == KalvexPro::Command::GetStatusWord)
            DeliverLater(ValueReply(KalvexPro::Reply::StatusWord, 1u << KalvexPro::StatusWordBits::InstallerLockBit));
    };
    EXPECT_TRUE(Monitor->SendCommand("CMD_INSTALLER_LOCK_ON"));
    EXPECT_EQ(Parameter("STAT_INSTALLER_LOCK").Value, 1);

    // A refused unlock changes nothing.
    Answer = [this](const TZelLinkMessage& m) {
        if (m.Code == KalvexPro::Command::InstallerLockOff)
            DeliverLater(Ack(KalvexPro::Reply::Refused));
    };
    EXPECT_FALSE(Monitor->SendCommand("CMD_INSTALLER_LOCK_OFF"));
    // Still 1 from the lock command before: the new value may be taken over only on an
    // acknowledgement, not on sending.
    EXPECT_EQ(Parameter("STAT_INSTALLER_LOCK").Value, 1);
}
