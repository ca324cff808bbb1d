// The simulated bus over its pseudo-terminal, driven the way the program
// drives a port: frames written, replies assembled from the byte stream.

#include "ModelTestSupport.h"
#include "common/Common.h"
#include "zelsim/SimBus.h"
#include "zelsim/SimClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace zelsim;
using test::DataOf;
using namespace std::chrono_literals;

namespace {

// Exercises simulated monitors end to end: a client writes request frames to the bus's
// pseudo-terminal, and the tests compare the replies it assembles with the state read straight
// from the monitor handles. A test adds and prepares its monitors first, then calls Start, which
// runs the bus before opening the client on its path. Absence is mostly shown by order, not by
// waiting: with spontaneous speech off, a reply to a later request arriving first proves that
// nothing came before it. The ten seconds here are a ceiling for slow machines, not an expected
// duration.
constexpr auto Generous = 10s;

TZelLinkMessage Req(uint8_t Code, int64_t Value = 0, uint8_t Count = 0, uint8_t Address = 0)
{
    return TSimClient::Request(Code, Value, Count, Address);
}

// A request with explicit data bytes.
TZelLinkMessage Req(uint8_t Code, std::initializer_list<uint8_t> Data, uint8_t Address = 0)
{
    // A count of 0 starts the message without data, so the loop fills it from byte 0. Address 0 is
    // a broadcast, the default in these tests.
    TZelLinkMessage m = Req(Code, 0, 0, Address);
    for (uint8_t b : Data)
        m.Data[m.DataLength++] = b;
    return m;
}

class SimBusTest : public ::testing::Test {
protected:
    // Monitors speak only when asked, unless a test says otherwise, so that
    // replies can be read in order.
    TSimMonitor& Add(uint8_t Address, uint8_t Type = 34, int32_t Version = 103)
    {
        TSimMonitor& m = Bus.AddMonitor(Address, Type, Version);
        m.SetSpontaneousPeriod(0ms);
        // Tests keep this reference while adding further monitors, so the bus must not move a
        // monitor once it has handed it out.
        return m;
    }

    void Start(TSimBus::EPacing Pacing = TSimBus::Fast)
    {
        Bus.Start(Pacing);
        Client = std::make_unique<TSimClient>(Bus.SlavePath());
    }

    // The replies to one request, until Count have come.
    std::vector<TZelLinkMessage> Exchange(const TZelLinkMessage& Request, size_t Count)
    {
        return test::Exchange(*Client, Request, Count, Generous);
    }
    TZelLinkMessage ExchangeOne(const TZelLinkMessage& Request) { return test::ExchangeOne(*Client, Request); }

    // Members are destroyed in reverse order, so the client goes before the bus whose path it has
    // open. Keep Bus declared first.
    TSimBus Bus;
    std::unique_ptr<TSimClient> Client;
};

// Code and length are enough to tell replies apart here; their contents are checked by the tests
// of the single functions.
struct TExpectedReply {
    uint8_t Code;
    uint8_t DataLength;
};

struct TCommandCase {
    const char* Name;
    TZelLinkMessage Request;
    std::vector<TExpectedReply> Replies;
};

// The version matters through group 5, whose self-discharge rate takes one byte in 102 and two in
// 103: the group is 10 bytes long in the first and 11 in the second, group number included.
std::vector<TExpectedReply> FunctionDump(int32_t Version)
{
    std::vector<TExpectedReply> r;
    for (int g = 1; g <= 6; ++g)
        r.push_back({113, static_cast<uint8_t>(FunctionGroupLength(g, Version))});
    return r;
}

// The cases run in this order against one monitor, so what a command changes is still there for
// the next. That is why "lock on" comes last: a locked monitor refuses 37, 48, 50, 56 and 57,
// which would then fail if they followed it.
std::vector<TCommandCase> CommandTable(int32_t Version)
{
    const TExpectedReply ack{ReplyAck, 0};
    std::vector<TCommandCase> cases;
    for (uint8_t code : {18, 19, 32, 33, 34, 35, 36, 37, 38, 39, 44, 45, 48, 50, 51})
        cases.push_back({"plain command", Req(code), {ack}});
    for (uint8_t code : {56, 57})
        for (int channel = 0; channel <= 3; ++channel)
            cases.push_back({"calibration", Req(code, channel, 2), {ack}});
    cases.push_back({"lock off while unlocked", Req(46, 1234, 3), {ack}});
    // Code 47 has two meanings, told apart by its data: empty, it asks for the lock code and gets
    // three bytes back; with a three-byte value, as in the last case, it locks the monitor and
    // gets an acknowledgement.
    cases.push_back({"lock password", Req(47), {{47, 3}}});
    cases.push_back({"status word", Req(103), {{103, 3}}});
    cases.push_back({"status dump", Req(115), {{115, 13}}});
    cases.push_back({"external alarms", Req(116), {{116, 2}}});
    cases.push_back({"identification", Req(127), {{127, 2}}});
    cases.push_back({"history dump", Req(114), {{114, 25}, {114, 11}}});
    cases.push_back({"function dump", Req(113), FunctionDump(Version)});
    // The status word, 103, is not among these: it belongs to the answer to 110 below, although
    // the monitor sends it along with the measured values when it speaks on its own.
    cases.push_back({"all parameters", Req(111), {{96, 3}, {97, 3}, {98, 3}, {100, 3}, {101, 3}, {102, 3}, {104, 3}}});
    std::vector<TExpectedReply> all = {{103, 3}, {115, 13}, {116, 2}, {114, 25}, {114, 11}};
    for (const TExpectedReply& r : FunctionDump(Version))
        all.push_back(r);
    // Eleven replies in a fixed order: status word, status dump, external alarms, two history
    // parts and six function groups.
    cases.push_back({"all status", Req(110), all});
    cases.push_back({"lock on", Req(47, 4321, 3), {ack}});
    return cases;
}

} // namespace

// The monitor is added past the fixture's Add to keep its own period. Collecting until the second
// 96 lets a full round go by, wherever in the round the client began to listen.
TEST_F(SimBusTest, MonitorSpeaksOnItsOwnAboutOnceASecond)
{
    Bus.AddMonitor(5, 33, 103);
    Start();
    std::vector<TZelLinkMessage> heard;
    const std::set<uint8_t> measured = {96, 97, 98, 100, 101, 102, 103, 104};
    // Two rounds of every measured value and the status word, all from the monitor.
    ASSERT_TRUE(Client->Collect(heard, [](const auto& h) {
        return std::count_if(h.begin(), h.end(), [](const TZelLinkMessage& m) { return m.Code == 96; }) >= 2;
    }, Generous));
    std::set<uint8_t> codes;
    for (const TZelLinkMessage& m : heard) {
        EXPECT_EQ(m.Address, 5);
        EXPECT_EQ(m.DeviceType, 33);
        EXPECT_EQ(m.Start, 0x80);
        codes.insert(m.Code);
    }
    EXPECT_EQ(codes, measured);
    // Nothing was requested, so what was heard was spontaneous.
    EXPECT_TRUE(Bus.Received().empty());
}

class SimBusCommandTest : public SimBusTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(SimBusCommandTest, EveryCommandGetsItsRepliesWithTheirCodesAndLengths)
{
    const int32_t version = GetParam();
    Add(12, 34, version);
    Start();
    // A surplus reply to one case would be read as the first reply to the next and fail there, so
    // the trace may name the case after the guilty one.
    for (const TCommandCase& c : CommandTable(version)) {
        SCOPED_TRACE(std::string(c.Name) + " code " + std::to_string(c.Request.Code));
        const std::vector<TZelLinkMessage> replies = Exchange(c.Request, c.Replies.size());
        ASSERT_EQ(replies.size(), c.Replies.size());
        for (size_t i = 0; i < replies.size(); ++i) {
            EXPECT_EQ(replies[i].Code, c.Replies[i].Code) << "reply " << i;
            EXPECT_EQ(replies[i].DataLength, c.Replies[i].DataLength) << "reply " << i;
            EXPECT_EQ(replies[i].Address, 12);
        }
        ASSERT_FALSE(Bus.Received().empty());
        // The replies have arrived by now, so the request is already in the log and can be
        // compared whole, not just by its code.
        EXPECT_EQ(Bus.Received().back(), c.Request);
    }
}

TEST_P(SimBusCommandTest, WrittenFunctionGroupsAreAcknowledgedAndComeBackInTheDump)
{
    const int32_t version = GetParam();
    TSimMonitor& m = Add(3, 33, version);
    Start();
    // Every byte differs from the factory settings; two-byte fields use both bytes.
    std::vector<TZelLinkMessage> writes;
    // Byte 0 carries the group number, so the filling starts at 1. Group 2 gets 27, 28, 29 and so
    // on. The mask keeps data bytes below 0x80, the value that starts a frame.
    for (int g = 1; g <= 6; ++g) {
        TZelLinkMessage w = Req(113, g, 1);
        for (int i = 1; i < FunctionGroupLength(g, version); ++i)
            w.Data[w.DataLength++] = static_cast<uint8_t>((g * 13 + i) & 0x7F);
        writes.push_back(w);
        EXPECT_EQ(ExchangeOne(w).Code, ReplyAck) << "group " << g;
    }
    const std::vector<TZelLinkMessage> dump = Exchange(Req(113), 6);
    ASSERT_EQ(dump.size(), 6u);
    for (size_t g = 0; g < 6; ++g)
        EXPECT_EQ(DataOf(dump[g]), DataOf(writes[g])) << "group " << g + 1;
    // Guards the comparison above: it would also hold if the monitor had echoed the writes without
    // storing them.
    EXPECT_NE(m.State().Functions, DefaultFunctions());
}

INSTANTIATE_TEST_SUITE_P(Versions, SimBusCommandTest, ::testing::Values(102, 103));

// Two-byte fields carry seven bits a byte, high part first. The rate is the single byte 125 for
// version 102, but 1, 72 for 103, which is 1 * 128 + 72 = 200. Likewise 1, 52 gives 180. The 51
// after the rate lands in the same function in both layouts.
TEST_F(SimBusTest, GroupFiveSelfDischargeRateTakesTheLayoutOfTheVersion)
{
    TSimMonitor& older = Add(1, 34, 102);
    TSimMonitor& newer = Add(2, 34, 103);
    Start();
    EXPECT_EQ(ExchangeOne(Req(113, {5, 0, 1, 52, 19, 20, 50, 25, 125, 51}, 1)).Code, ReplyAck);
    EXPECT_EQ(ExchangeOne(Req(113, {5, 0, 1, 52, 19, 20, 50, 25, 1, 72, 51}, 2)).Code, ReplyAck);
    EXPECT_EQ(older.State().Functions[31], 125);
    EXPECT_EQ(newer.State().Functions[31], 200);
    EXPECT_EQ(newer.State().Functions[26], 180);
    EXPECT_EQ(newer.State().Functions[32], 51);
    // The other layout's length is malformed for each.
    EXPECT_EQ(ExchangeOne(Req(113, {5, 0, 1, 52, 19, 20, 50, 25, 1, 72, 51}, 1)).Code, ReplyNak2);
    EXPECT_EQ(older.State().Functions[31], 125);
}

// The first write is cut short: group 1 takes eight bytes, as other tests send it, and four come.
// The second names group 7, while the groups run from 1 to 6. Both get ReplyNak2, as distinct from
// the ReplyNak of a locked monitor.
TEST_F(SimBusTest, MalformedFunctionGroupWriteIsRefusedAndChangesNothing)
{
    TSimMonitor& m = Add(1);
    Start();
    EXPECT_EQ(ExchangeOne(Req(113, {1, 1, 122, 9})).Code, ReplyNak2);
    EXPECT_EQ(ExchangeOne(Req(113, {7, 1, 2, 3, 4, 5, 6, 7})).Code, ReplyNak2);
    EXPECT_EQ(m.State().Functions, DefaultFunctions());
}

// One step of the lock's behaviour: the state it starts from, the command sent, and the reply and
// state expected after it.
struct TLockCase {
    const char* Name;
    bool LockedBefore;
    uint8_t Code;
    int32_t SentCode;
    uint8_t Reply;
    bool LockedAfter;
};

TEST_F(SimBusTest, InstallerLockGoesOnAndOffWithItsCode)
{
    const int32_t code = InstallerLockCode("Secret7");
    const TLockCase cases[] = {
        {"lock", false, 47, code, ReplyAck, true},
        {"lock with the reserved code", false, 47, LockCodeScheme::ReservedCode, ReplyNak, false},
        {"unlock an unlocked monitor", false, 46, 99, ReplyAck, false},
        {"unlock with the right code", true, 46, code, ReplyAck, false},
        {"unlock with a wrong code", true, 46, code + 1, ReplyNak, true},
        {"lock again with the same code", true, 47, code, ReplyAck, true},
        {"lock again with another code", true, 47, code + 1, ReplyNak, true},
    };
    TSimMonitor& m = Add(4);
    Start();
    for (const TLockCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Clears just the lock bit, whatever the previous case left, so the cases do not depend on
        // their order. Lock then sets the code that the "locked before" cases are to meet.
        m.Update([](TMonitorState& s) { s.StatusWord &= ~StatusInstallerLockBit; });
        if (c.LockedBefore)
            m.Lock(code);
        EXPECT_EQ(ExchangeOne(Req(c.Code, c.SentCode, 3)).Code, c.Reply);
        EXPECT_EQ(m.State().Locked(), c.LockedAfter);
        // The program sees the lock in bit 8 of the status word.
        const TZelLinkMessage status = ExchangeOne(Req(103));
        // The status word comes as three bytes of seven bits. Data[2] holds bits 0 to 6 and
        // Data[1] bits 7 to 13, so bit 8, worth 256, shows as 0x02 in Data[1].
        EXPECT_EQ((status.Data[1] & 0x02) != 0, c.LockedAfter);
        if (c.LockedAfter) {
            // Matters most after a refused relock: the original code must still be in force, not
            // the one just sent.
            EXPECT_EQ(m.State().LockCode, code);
        }
    }
}

TEST_F(SimBusTest, LockPasswordRequestReportsTheCodeInForce)
{
    Add(4).Lock(40000);
    Start();
    const TZelLinkMessage r = ExchangeOne(Req(47));
    ASSERT_EQ(r.DataLength, 3);
    // 40000 travels as 2, 56, 64: 2 * 16384 + 56 * 128 + 64. A value this large needs the third
    // byte, so a reply that dropped the high part would show.
    EXPECT_EQ((r.Data[0] << 14) | (r.Data[1] << 7) | r.Data[2], 40000);
}

TEST_F(SimBusTest, LockedMonitorRefusesSetupChangesButAnswersTheRest)
{
    TSimMonitor& m = Add(1);
    m.Lock(77);
    Start();
    // A copy taken before the refused commands, to show that they left functions and history as
    // they were.
    const TMonitorState before = m.State();
    const TZelLinkMessage refused[] = {
        Req(113, {1, 1, 122, 9, 9, 9, 9, 2}), Req(48), Req(50), Req(56, 1, 2), Req(57, 1, 2), Req(37)};
    for (const TZelLinkMessage& r : refused)
        EXPECT_EQ(ExchangeOne(r).Code, ReplyNak) << "code " << int(r.Code);
    EXPECT_EQ(m.State().Functions, before.Functions);
    EXPECT_EQ(m.State().History, before.History);
    EXPECT_EQ(m.State().Calibrations, 0);
    EXPECT_EQ(ExchangeOne(Req(19)).Code, ReplyAck);
    EXPECT_EQ(Exchange(Req(113), 6).size(), 6u);
    // Unlocked, the same write goes through.
    EXPECT_EQ(ExchangeOne(Req(46, 77, 3)).Code, ReplyAck);
    EXPECT_EQ(ExchangeOne(refused[0]).Code, ReplyAck);
    // The bytes 1, 122 of the write refused earlier: 1 * 128 + 122 = 250.
    EXPECT_EQ(m.State().Functions[0], 250);
}

TEST_F(SimBusTest, HistoryResetClearsTheHistoryDump)
{
    TSimMonitor& m = Add(1);
    Start();
    EXPECT_EQ(ExchangeOne(Req(50)).Code, ReplyAck);
    const std::vector<TZelLinkMessage> parts = Exchange(Req(114), 2);
    ASSERT_EQ(parts.size(), 2u);
    // Byte 0 is the part number and stays nonzero after a reset, so the check begins at byte 1.
    for (const TZelLinkMessage& p : parts)
        for (int i = 1; i < p.DataLength; ++i)
            EXPECT_EQ(p.Data[static_cast<size_t>(i)], 0) << "part " << int(p.Data[0]) << " byte " << i;
    EXPECT_EQ(m.State().HistoryResets, 1);
    EXPECT_EQ(m.State().Dump.DaysRunning, 0);
}

// Replies come in order, so a second request's reply arriving first proves
// that the first request went unanswered, without waiting for a time-out.
TEST_F(SimBusTest, NoReplyFaultSilencesOneFunctionGroupOnly)
{
    TSimMonitor& m = Add(1);
    // The third field narrows the fault to group 5. The write to group 4 below, with the same
    // code, is acknowledged and shows that the fault looks at the group too.
    m.AddFault({EFault::NoReply, 113, 5});
    Start();
    EXPECT_EQ(ExchangeOne(Req(113, {4, 1, 1, 1, 1, 1, 1, 1, 1})).Code, ReplyAck);
    Client->Send(Req(113, {5, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(ExchangeOne(Req(127)).Code, 127);
    EXPECT_EQ(m.State().Functions[26], 180); // the unheard write changed nothing
}

TEST_F(SimBusTest, FaultWithACountStrikesThatManyTimes)
{
    TSimMonitor& m = Add(1);
    // The fourth field is how often the fault strikes. The first 127 is swallowed, so 103 is
    // answered first; the second 127 finds the fault used up.
    m.AddFault({EFault::NoReply, 127, 0, 1});
    Start();
    Client->Send(Req(127));
    EXPECT_EQ(ExchangeOne(Req(103)).Code, 103);
    EXPECT_EQ(ExchangeOne(Req(127)).Code, 127);
}

TEST_F(SimBusTest, NegativeReplyFaultRefusesTheCommand)
{
    TSimMonitor& m = Add(1);
    m.AddFault({EFault::NegativeReply, 50});
    Start();
    EXPECT_EQ(ExchangeOne(Req(50)).Code, ReplyNak);
    // A refused command must not be carried out, unlike under a spoilt reply, where the command
    // takes effect and just the answer is lost.
    EXPECT_EQ(m.State().HistoryResets, 0);
    m.ClearFaults();
    EXPECT_EQ(ExchangeOne(Req(50)).Code, ReplyAck);
}

// The write is taken, but its acknowledgement never arrives whole: the next
// reply to come is the one of the next request, and the group is written.
TEST_F(SimBusTest, SpoiltReplyFaultTakesTheWriteButSpoilsItsAcknowledgementOnce)
{
    TSimMonitor& m = Add(1);
    m.AddFault({EFault::SpoiltReply, 113, 4, 1});
    Start();
    EXPECT_EQ(ExchangeOne(Req(113, {3, 1, 1, 1, 1, 1, 1, 1, 1})).Code, ReplyAck);
    Client->Send(Req(113, {4, 1, 2, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(ExchangeOne(Req(127)).Code, 127);
    // Bytes 1, 2 make 1 * 128 + 2 = 130, so the write took effect although its acknowledgement was
    // lost. The repeat below sends 1, 3 and gives 131.
    EXPECT_EQ(m.State().Functions[19], 130);
    EXPECT_EQ(ExchangeOne(Req(113, {4, 1, 3, 1, 1, 1, 1, 1, 1})).Code, ReplyAck) << "once only";
    EXPECT_EQ(m.State().Functions[19], 131);
}

TEST_F(SimBusTest, WrongLengthFaultShortensRepliesAndSpontaneousValues)
{
    TSimMonitor& m = Bus.AddMonitor(1, 34, 103);
    m.AddFault({EFault::WrongLength, 96});
    // This one strikes the acknowledgement. It has no data to lose, so its wrong length is one
    // byte too many instead of one too few: 1 where 0 is right, while the voltage comes with 2
    // instead of 3.
    m.AddFault({EFault::WrongLength, 0});
    Start();
    const std::optional<TZelLinkMessage> voltage =
        Client->ReceiveMatching([](const TZelLinkMessage& r) { return r.Code == 96; }, Generous);
    ASSERT_TRUE(voltage);
    EXPECT_EQ(voltage->DataLength, 2);
    m.SetSpontaneousPeriod(0ms);
    // Values sent before the period was set to zero may still be on their way, so the
    // acknowledgement is picked out by its code rather than taken as the next message.
    Client->Send(Req(19));
    const std::optional<TZelLinkMessage> ack =
        Client->ReceiveMatching([](const TZelLinkMessage& r) { return r.Code == ReplyAck; }, Generous);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->DataLength, 1);
}

TEST_F(SimBusTest, GarbageBetweenFramesNeverReachesTheReceiverAsAMessage)
{
    Add(1);
    Bus.SetGarbage(20);
    Start();
    const std::vector<TZelLinkMessage> dump = Exchange(Req(113), 6);
    ASSERT_EQ(dump.size(), 6u);
    size_t frameBytes = 0;
    for (size_t g = 0; g < 6; ++g) {
        EXPECT_EQ(dump[g].Data[0], g + 1);
        frameBytes += TFrame(dump[g]).Size();
    }
    // Shows that the garbage really crossed the line: 20 bytes for each of the six frames, 120 on
    // top of the frames' own. The count is exact because this monitor says nothing unasked.
    EXPECT_EQ(Client->RawBytes().size(), frameBytes + 6 * 20);
}

TEST_F(SimBusTest, UnpluggedBusIsSilentUntilPluggedBack)
{
    TSimMonitor& m = Bus.AddMonitor(1, 34, 103);
    Bus.Unplug(true);
    Start();
    Client->Send(Req(127));
    // Silence can only be shown by waiting: a working monitor speaks well within this.
    EXPECT_FALSE(Client->Receive(1500ms));
    Bus.Unplug(false);
    m.SetSpontaneousPeriod(0ms);
    EXPECT_EQ(ExchangeOne(Req(127)).Code, 127);
}

TEST_F(SimBusTest, UnpluggedMonitorLeavesTheOthersSpeaking)
{
    Add(1).SetUnplugged(true);
    Add(2);
    Start();
    Client->Send(Req(127));
    // The broadcast and the addressed request each bring one reply from monitor 2. Had monitor 1
    // answered the broadcast, its reply would take one of the two places.
    const std::vector<TZelLinkMessage> r = Exchange(Req(127, 0, 0, 2), 2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].Address, 2);
    EXPECT_EQ(r[1].Address, 2);
}

TEST_F(SimBusTest, DelayedMonitorAnswersAfterAPromptOne)
{
    // The slow monitor is added first, so the order of replies follows the delay and not the order
    // of adding.
    Add(1).SetReplyDelay(400ms);
    Add(2);
    Start();
    const std::vector<TZelLinkMessage> r = Exchange(Req(127), 2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].Address, 2);
    EXPECT_EQ(r[1].Address, 1);
}

TEST_F(SimBusTest, TwoMonitorsAnswerAtTheirOwnAddresses)
{
    TSimMonitor& a = Add(5, 33, 102);
    TSimMonitor& b = Add(6, 34, 103);
    Start();
    // Addressed requests reach one monitor only; the second reply shows the first had no twin.
    Client->Send(Req(113, {1, 1, 122, 9, 9, 9, 9, 2}, 5));
    const std::vector<TZelLinkMessage> r = Exchange(Req(127, 0, 0, 6), 2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].Address, 5);
    EXPECT_EQ(r[0].Code, ReplyAck);
    EXPECT_EQ(r[1].Address, 6);
    EXPECT_EQ(r[1].DeviceType, 34);
    EXPECT_EQ(a.State().Functions[0], 250);
    EXPECT_EQ(b.State().Functions[0], DefaultFunctions()[0]);
    // A broadcast dump: each monitor with its own group-5 layout.
    const std::vector<TZelLinkMessage> dump = Exchange(Req(113), 12);
    ASSERT_EQ(dump.size(), 12u);
    for (const TZelLinkMessage& g : dump)
        if (g.Data[0] == 5) {
            EXPECT_EQ(g.DataLength, g.Address == 5 ? 10 : 11);
        }
    a.Lock(1);
    EXPECT_FALSE(b.State().Locked());
}

TEST_F(SimBusTest, PacedBusDeliversTheSameFrames)
{
    Add(1, 34, 102);
    Start(TSimBus::Paced);
    const std::vector<TZelLinkMessage> dump = Exchange(Req(113), 6);
    ASSERT_EQ(dump.size(), 6u);
    for (size_t g = 0; g < 6; ++g)
        EXPECT_EQ(dump[g].DataLength, FunctionGroupLength(static_cast<int>(g + 1), 102));
    // The log is waited for, so the test does not depend on whether the client's last read or the
    // bus's last entry comes first.
    EXPECT_TRUE(Bus.WaitFor([this] { return Bus.Sent().size() == 6; }, Generous));
}

// The pseudo-terminal hands the request over at once; a paced bus still
// takes its byte times before the device hears it, as the wire would, so a
// long request costs what it costs on the bus.
TEST_F(SimBusTest, PacedBusHearsARequestOnlyOnceItHasCrossedTheWire)
{
    Add(1, 34, 103);
    Start(TSimBus::Paced);
    const TZelLinkMessage request = Req(113, {6, 1, 2, 3, 4, 0, 1, 0, 1, 0, 0}); // group 6
    // Both directions count. Going by eight-byte frames for three data bytes, this request takes
    // 16 bytes and the acknowledgement 5; 21 bytes of 11 bits at 2400 bits a second come to about
    // 96 ms.
    const size_t wireBytes = TFrame(request).Size() + TFrame(Req(ReplyAck)).Size();
    const auto sentAt = std::chrono::steady_clock::now();
    const TZelLinkMessage ack = ExchangeOne(request);
    const auto elapsed = std::chrono::steady_clock::now() - sentAt;
    EXPECT_EQ(ack.Code, ReplyAck);
    // A lower bound only: a loaded machine makes it later, never earlier.
    EXPECT_GE(elapsed, TSimBus::ByteTime * wireBytes);
}

TEST_F(SimBusTest, PortClosedAndReopenedKeepsTheBusServing)
{
    Bus.AddMonitor(1, 34, 103);
    Start();
    ASSERT_TRUE(Client->Receive(Generous));
    Client.reset();
    // Spontaneous values go on while nobody listens.
    const size_t sent = Bus.Sent().size();
    // A round is eight values, so more than eight new frames means over a full round was sent with
    // the port closed.
    ASSERT_TRUE(Bus.WaitFor([&] { return Bus.Sent().size() > sent + 8; }, Generous));
    Client = std::make_unique<TSimClient>(Bus.SlavePath());
    Client->Send(Req(127));
    EXPECT_TRUE(Client->ReceiveMatching([](const TZelLinkMessage& r) { return r.Code == 127; }, Generous));
    EXPECT_TRUE(Bus.Running());
}

TEST_F(SimBusTest, StopEndsTheBusAndMayBeRepeated)
{
    Bus.AddMonitor(1, 34, 103);
    Start();
    ASSERT_TRUE(Client->Receive(Generous));
    Bus.Stop();
    EXPECT_FALSE(Bus.Running());
    // A second call on a stopped bus must return quietly and leave it stopped.
    Bus.Stop();
    EXPECT_FALSE(Bus.Running());
}

TEST_F(SimBusTest, WaitForSeesStateChangesFromTheWire)
{
    TSimMonitor& m = Add(1);
    Start();
    Client->Send(Req(47, 555, 3));
    // The client reads nothing here: the lock is seen in the monitor's state alone. The last line
    // covers the other outcome, a condition that stays false until the time is up.
    EXPECT_TRUE(Bus.WaitFor([&] { return m.State().Locked(); }, Generous));
    EXPECT_FALSE(Bus.WaitFor([] { return false; }, 50ms));
}
