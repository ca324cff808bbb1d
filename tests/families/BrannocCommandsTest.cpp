#include "BrannocFixture.h"

#include <functional>

using namespace Brannoc;

namespace {

constexpr uint32_t Bit27 = 1u << 27;

// The request for the lock reply: the lock code without data.
bool IsLockQuery(const TZelLinkMessage& Msg) { return Msg.Code == Reply::InstallerLock && Msg.DataLength == 0; }

struct AckCommandCase {
    const char* Name;
    uint8_t Code;
    std::vector<uint8_t> Data;
    uint32_t WaitMs;
};

// The password 1234 is stored for the lock switches.
const AckCommandCase AckCommands[] = {
    {"CMD_OPERATING_MODE_1", 115, {0}, 250},
    {"CMD_OPERATING_MODE_2", 115, {1}, 250},
    {"CMD_STANDBY_MODE", 115, {5}, 250},
    {"CMD_ALARM_OFF", 115, {12}, 250},
    {"CMD_ALARM_ON", 115, {13}, 250},
    {"CMD_FAN_OFF", 115, {20}, 250},
    {"CMD_FAN_ON", 115, {21}, 250},
    {"CMD_BUZZER_OFF", 115, {26}, 250},
    {"CMD_BUZZER_ON", 115, {27}, 250},
    {"CMD_UPDATE_CHARGE_PROGRAM_OFF", 115, {116}, 250},
    {"CMD_UPDATE_CHARGE_PROGRAM_ON", 115, {117}, 250},
    {"CMD_INSTALLER_LOCK_OFF", 121, {0, 0, 9, 82}, 500},           // 1234
    {"CMD_INSTALLER_LOCK_ON", 121, {64, 0, 9, 82}, 500},           // 1234 with bit 27
};

struct RequestCase {
    const char* Name;
    uint8_t Code;
};

const RequestCase Requests[] = {
    {"CMD_GET_NAME", 124},
    {"CMD_GET_SERIAL_NUMBER", 125},
    {"CMD_GET_ID", 127},
};

} // namespace

// Each command sends its code and data and is true on the acknowledgement
// within its time, false on a refusal, another reply or at its time.
TEST_F(BrannocTest, AcknowledgedCommandsSendTheirDataAndWaitTheirTime)
{
    ASSERT_TRUE(Charger->SetParameter("STAT_INSTALLER_LOCK_PASSWORD", 1234));
    for (const AckCommandCase& command : AckCommands) {
        std::vector<AcknowledgeCase> cases = AcknowledgeCases(Flagged(Reply::DCOutVoltage, 1));
        const uint32_t in = command.WaitMs - 1;
        const uint32_t at = command.WaitMs;
        auto ackAfter = [this](uint32_t Ms) {
            return [this, Ms] {
                Later([this, Ms] { Now += Ms; });
                DeliverLater(Ack());
            };
        };
        cases.push_back({"ack just in time", ackAfter(in), true});
        cases.push_back({"ack too late", ackAfter(at), false});
        const bool lockSwitch = command.Code == Reply::InstallerLock;
        for (const AcknowledgeCase& c : cases) {
            // An acknowledged lock switch asks for the lock reply after it.
            Answer = [this, &c](const TZelLinkMessage& Msg) {
                if (IsLockQuery(Msg))
                    DeliverLater(Number4(Reply::InstallerLock, 1234));
                else
                    c.Reply();
            };
            Sent.clear();
            const std::string what = std::string(command.Name) + ": " + c.What;
            EXPECT_EQ(Charger->SendCommand(command.Name), c.Expected) << what;
            EXPECT_EQ(Sent.size(), lockSwitch && c.Expected ? 2u : 1u) << what;
            ExpectRequest(0, command.Code, command.Data, what);
        }
    }
}

// Both lock switches carry the stored password as the lock reply carries
// it, the switch on with bit 27 set; neither says the charger is locked.
TEST_F(BrannocTest, TheLockSwitchesCarryThePassword)
{
    struct Case {
        const char* What;
        std::function<void()> Store;
        uint32_t Password;
    };
    const Case cases[] = {
        {"none", [] {}, 0},
        {"set by name", [this] { Charger->SetParameter("STAT_INSTALLER_LOCK_PASSWORD", 65535); }, 65535},
        {"from a locked reply", [this] { Feed(Number4(Reply::InstallerLock, Bit27 | 4321)); }, 4321},
        {"from a reply of 27 bits", [this] { Feed(Number4(Reply::InstallerLock, 0x07FFFFFF)); }, 0x07FFFFFF},
    };
    // Acknowledged, but the charger does not answer the lock query after.
    Answer = [this](const TZelLinkMessage& Msg) {
        if (IsLockQuery(Msg))
            SilenceLater();
        else
            DeliverLater(Ack());
    };
    for (const Case& c : cases) {
        Renew();
        c.Store();
        const bool locked = State().InstallerLock;
        Sent.clear();
        ASSERT_TRUE(Charger->SendCommand("CMD_INSTALLER_LOCK_OFF")) << c.What;
        ASSERT_TRUE(Charger->SendCommand("CMD_INSTALLER_LOCK_ON")) << c.What;
        ASSERT_EQ(Sent.size(), 4u);
        ExpectRequest(0, 121, Groups(c.Password, 4), std::string(c.What) + " off");
        ExpectRequest(1, 121, {}, std::string(c.What) + " lock query");
        ExpectRequest(2, 121, Groups(c.Password | Bit27, 4), std::string(c.What) + " on");
        EXPECT_EQ(State().InstallerLock, locked) << c.What; // only the charger says so
    }
}

// After an acknowledged lock switch the charger's lock reply, asked for at
// once, is what the lock reads; without it the lock reads as before.
TEST_F(BrannocTest, TheLockReplyAfterASwitchDecidesTheLock)
{
    struct Case {
        const char* What;
        const char* Command;
        bool LockedBefore;
        std::function<void()> LockReply;
        bool LockedAfter;
    };
    const Case cases[] = {
        {"unlocked, says so", "CMD_INSTALLER_LOCK_OFF", true,
            [this] { DeliverLater(Number4(Reply::InstallerLock, 1234)); }, false},
        {"unlocked, but still locked", "CMD_INSTALLER_LOCK_OFF", true,
            [this] { DeliverLater(Number4(Reply::InstallerLock, Bit27 | 1234)); }, true},
        {"unlocked, no reply", "CMD_INSTALLER_LOCK_OFF", true, [this] { SilenceLater(); }, true},
        {"locked, says so", "CMD_INSTALLER_LOCK_ON", false,
            [this] { DeliverLater(Number4(Reply::InstallerLock, Bit27 | 1234)); }, true},
        {"locked over password 0", "CMD_INSTALLER_LOCK_ON", false,
            [this] { DeliverLater(Number4(Reply::InstallerLock, Bit27)); }, true},
        {"locked, no reply", "CMD_INSTALLER_LOCK_ON", false, [this] { SilenceLater(); }, false},
    };
    for (const Case& c : cases) {
        Renew();
        Feed(Number4(Reply::InstallerLock, (c.LockedBefore ? Bit27 : 0) | 1234));
        ASSERT_EQ(State().InstallerLock, c.LockedBefore) << c.What;
        Answer = [this, &c](const TZelLinkMessage& Msg) {
            if (IsLockQuery(Msg))
                c.LockReply();
            else
                DeliverLater(Ack());
        };
        EXPECT_TRUE(Charger->SendCommand(c.Command)) << c.What << ": the acknowledgement decides the command";
        EXPECT_EQ(State().InstallerLock, c.LockedAfter) << c.What;
    }
}

TEST_F(BrannocTest, ThePasswordRequestWaitsForTheLockReply)
{
    struct Case {
        const char* What;
        std::function<void()> Reply;
        bool Expected;
    };
    const Case cases[] = {
        {"answered", [this] { DeliverLater(Number4(Reply::InstallerLock, Bit27 | 77)); }, true},
        {"answered at 499 ms",
            [this] {
                Later([this] { Now += 499; });
                DeliverLater(Number4(Reply::InstallerLock, Bit27 | 77));
            },
            true},
        {"answered at 500 ms",
            [this] {
                Later([this] { Now += 500; });
                DeliverLater(Number4(Reply::InstallerLock, Bit27 | 77));
            },
            false},
        {"refused", [this] { DeliverLater(Ack(CommonReply::Refused)); }, false},
        {"silence", [this] { SilenceLater(); }, false},
    };
    for (const Case& c : cases) {
        Renew();
        Answer = [&c](const TZelLinkMessage&) { c.Reply(); };
        Sent.clear();
        EXPECT_EQ(Charger->SendCommand("CMD_GET_INSTALLER_LOCK_PASSWORD"), c.Expected) << c.What;
        ExpectRequest(0, 121, {}, c.What);
        EXPECT_EQ(Sent.size(), 1u);
        if (c.Expected) {
            EXPECT_TRUE(State().InstallerLock) << c.What;
            EXPECT_EQ(State().InstallerLockPassword, 77) << c.What;
        }
    }
}

TEST_F(BrannocTest, RequestsAreSentWithoutDataAndDoNotWait)
{
    for (const RequestCase& c : Requests) {
        Sent.clear();
        EXPECT_TRUE(Charger->SendCommand(c.Name)) << c.Name;
        EXPECT_EQ(Sent.size(), 1u) << c.Name;
        ExpectRequest(0, c.Code, {}, c.Name);
    }
}

// The dump is true once all four programs are in; a charger that leaves out
// one stage of program 4 makes it false after 7000 ms.
TEST_F(BrannocTest, TheFunctionDumpWaitsForAllFourPrograms)
{
    struct Case {
        const char* What;
        std::function<void()> Reply;
        bool Expected;
    };
    const TSetup sample = SampleSetup();
    const Case cases[] = {
        {"whole dump", [&] { DeliverAllLater(Dump(sample)); }, true},
        {"whole dump at 6999 ms",
            [&] {
                Later([this] { Now += 6999; });
                DeliverAllLater(Dump(sample));
            },
            true},
        {"whole dump at 7000 ms",
            [&] {
                Later([this] { Now += 7000; });
                DeliverAllLater(Dump(sample));
            },
            false},
        {"without the float stage",
            [&] {
                DeliverAllLater(Dump(sample, 5));
                SilenceLater();
            },
            false},
        {"without the error stage",
            [&] {
                DeliverAllLater(Dump(sample, 9));
                SilenceLater();
            },
            false},
        {"silence", [this] { SilenceLater(); }, false},
    };
    for (const Case& c : cases) {
        Renew();
        Answer = [&c](const TZelLinkMessage&) { c.Reply(); };
        Sent.clear();
        const uint32_t start = Now;
        EXPECT_EQ(Charger->SendCommand("CMD_GET_FUNCTION_DUMP"), c.Expected) << c.What;
        ExpectRequest(0, 113, {}, c.What);
        EXPECT_EQ(Sent.size(), 1u);
        if (!c.Expected) {
            EXPECT_GE(Now - start, 7000u) << c.What;
        }
    }
}

// An earlier dump does not count: the programs are asked for anew.
TEST_F(BrannocTest, TheFunctionDumpForgetsTheProgramsItHad)
{
    const TSetup sample = SampleSetup();
    for (const TZelLinkMessage& m : Dump(sample))
        ASSERT_TRUE(Feed(m));
    ASSERT_TRUE(Charger->Received(ProgramComplete1 + 3));
    // This time every part but one stage of program 4 comes again.
    Answer = [&](const TZelLinkMessage&) {
        DeliverAllLater(Dump(sample, 0));
        SilenceLater();
    };
    EXPECT_FALSE(Charger->SendCommand("CMD_GET_FUNCTION_DUMP"));
    EXPECT_FALSE(Charger->Received(ProgramComplete1 + 3));
    EXPECT_TRUE(Charger->Received(ProgramComplete1));
    EXPECT_FALSE(State().ReceivedSetup.ChargePrograms[3].Stages[0].Received);
    EXPECT_TRUE(State().ReceivedSetup.ChargePrograms[3].Stages[1].Received);
}

TEST_F(BrannocTest, UnknownCommandsSendNothing)
{
    for (const char* name : {"CMD_FAN", "cmd_fan_on", "CMD_FAN_ON ", "CMD_SYNCHRONIZE", "CMD_INSTALLER_LOCK", ""})
        EXPECT_FALSE(Charger->SendCommand(name)) << name;
    EXPECT_TRUE(Sent.empty());
}

// Without a send event nothing succeeds, and the waits for an answer still
// run their course.
TEST_F(BrannocTest, WithoutASendEventNoCommandSucceeds)
{
    Charger->OnSend = nullptr;
    for (const AckCommandCase& c : AckCommands)
        EXPECT_FALSE(Charger->SendCommand(c.Name)) << c.Name;
    for (const RequestCase& c : Requests)
        EXPECT_FALSE(Charger->SendCommand(c.Name)) << c.Name;
    Later([this] { Now += 7000; });
    EXPECT_FALSE(Charger->SendCommand("CMD_GET_FUNCTION_DUMP"));
    Later([this] { Now += 500; });
    EXPECT_FALSE(Charger->SendCommand("CMD_GET_INSTALLER_LOCK_PASSWORD"));
}

// An identified charger whose setup is not in is asked for it, without a
// wait; not again while a dump may still be on its way, nor once the setup
// is in.
TEST_F(BrannocTest, AnIdentifiedChargerWithoutItsSetupIsAskedForIt)
{
    auto identified = [this] {
        Sent.clear();
        ASSERT_TRUE(Feed(ValueReply(CommonReply::Identification, 210, 2)));
    };
    auto askedForSetup = [this] {
        return Sent.size() == 1 && Sent[0].Code == Command::GetFunctionDump && Sent[0].DataLength == 0;
    };
    identified();
    EXPECT_TRUE(askedForSetup()) << "first identification";
    Now += FunctionDumpMs - 1;
    identified();
    EXPECT_TRUE(Sent.empty()) << "within a dump's time";
    Now += 1;
    identified();
    EXPECT_TRUE(askedForSetup()) << "a dump's time later, still without the setup";

    for (const TZelLinkMessage& m : Dump(SampleSetup()))
        ASSERT_TRUE(Feed(m));
    Now += FunctionDumpMs;
    identified();
    EXPECT_TRUE(Sent.empty()) << "with the setup in";

    // Forgotten when the charger was away: asked again.
    Charger->ResetData();
    identified();
    EXPECT_TRUE(askedForSetup()) << "after the setup was forgotten";
}

// The setup is not asked for again while its blocks are still arriving,
// and less often while it does not come whole: each wait twice the one
// before.
TEST_F(BrannocTest, TheSetupAskWaitsForItsBlocksAndBacksOff)
{
    auto askedWhenIdentified = [this] {
        Sent.clear();
        EXPECT_TRUE(Feed(ValueReply(CommonReply::Identification, 210, 2)));
        return Sent.size() == 1 && Sent[0].Code == Command::GetFunctionDump;
    };
    const std::vector<TZelLinkMessage> dump = Dump(SampleSetup());
    ASSERT_GT(dump.size(), 2u);
    EXPECT_TRUE(askedWhenIdentified());
    Now += FunctionDumpMs - 500;
    ASSERT_TRUE(Feed(dump[0])); // a block of the answer, half a second before its time is up
    Now += 500;
    EXPECT_FALSE(askedWhenIdentified()) << "its blocks are still arriving";
    Now += 499;
    EXPECT_FALSE(askedWhenIdentified()) << "a block came 999 ms ago";
    Now += 1;
    EXPECT_TRUE(askedWhenIdentified()) << "a second of quiet, the setup not whole";
    Now += 2 * FunctionDumpMs - 1;
    EXPECT_FALSE(askedWhenIdentified()) << "unanswered twice: it waits twice as long";
    Now += 1;
    EXPECT_TRUE(askedWhenIdentified());

    for (const TZelLinkMessage& m : dump)
        ASSERT_TRUE(Feed(m));
    Charger->ResetData();
    Now += FunctionDumpMs;
    EXPECT_TRUE(askedWhenIdentified()) << "its plain interval after the setup came whole";
}

// The request is never slipped into an exchange: an identification that
// arrives while a command waits for its answer asks for nothing.
TEST_F(BrannocTest, NoSetupRequestInTheMiddleOfAnExchange)
{
    Answer = [this](const TZelLinkMessage&) {
        DeliverLater(ValueReply(CommonReply::Identification, 210, 2));
        DeliverLater(Ack());
    };
    Sent.clear();
    ASSERT_TRUE(Charger->SendCommand("CMD_BUZZER_ON"));
    ASSERT_EQ(Sent.size(), 1u);
    ExpectRequest(0, Command::Control, {27}, "the buzzer only");
}
