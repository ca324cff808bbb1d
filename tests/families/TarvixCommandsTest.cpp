/*
 * Checks how named commands become messages and when SendCommand reports success. Control commands
 * wait for an acknowledgement, which the tests supply through Answer and a clock they move
 * themselves, while requests succeed without waiting for a reply. Outgoing messages gather in
 * Sent, which is cleared before each command so that index 0 is the message under test.
 */
#include "TarvixFixture.h"

#include <functional>

using namespace Tarvix;

namespace {

struct CommandCase {
    const char* Name;
    uint8_t Code;
    std::vector<uint8_t> Data;
};

// All share code 115, and the data byte selects the action; in the alarm, fan and buzzer pairs, on
// is the number after off.
const CommandCase ControlCommands[] = {
    {"CMD_OPERATING_MODE_1", 115, {0}},
    {"CMD_OPERATING_MODE_2", 115, {1}},
    {"CMD_STANDBY_MODE", 115, {5}},
    {"CMD_ALARM_OFF", 115, {12}},
    {"CMD_ALARM_ON", 115, {13}},
    {"CMD_FAN_OFF", 115, {20}},
    {"CMD_FAN_ON", 115, {21}},
    {"CMD_BUZZER_OFF", 115, {26}},
    {"CMD_BUZZER_ON", 115, {27}},
};

const CommandCase Requests[] = {
    {"CMD_GET_NAME", 124, {}},
    {"CMD_GET_SERIAL_NUMBER", 125, {}},
    {"CMD_GET_ID", 127, {}},
};

} // namespace

TEST_F(TarvixTest, ControlCommandsSendTheirNumberAndTakeTheAcknowledgement)
{
    // Without this reply each command would run into the 250 ms limit and return false.
    Answer = [this](const TZelLinkMessage&) { DeliverLater(Ack()); };
    for (const CommandCase& c : ControlCommands) {
        Sent.clear();
        EXPECT_TRUE(Inverter->SendCommand(c.Name)) << c.Name;
        EXPECT_EQ(Sent.size(), 1u) << c.Name;
        ExpectRequest(0, c.Code, c.Data, c.Name);
    }
}

// True only on the positive acknowledgement within 250 ms.
TEST_F(TarvixTest, AControlCommandFailsOnRefusalOrAfter250Ms)
{
    std::vector<AcknowledgeCase> cases = AcknowledgeCases(Flagged(Reply::DCInVoltage, 1));
    // The limit itself is already too late: an answer after 249 ms counts and one after 250 ms
    // does not.
    cases.push_back({"ack after 249 ms", [this] { Later([this] { Now += 249; }); DeliverLater(Ack()); }, true});
    cases.push_back({"ack after 250 ms", [this] { Later([this] { Now += 250; }); DeliverLater(Ack()); }, false});
    for (const AcknowledgeCase& c : cases) {
        // Answer keeps a reference to an element of cases, so nothing may be added to cases from
        // here on.
        Answer = [&c](const TZelLinkMessage&) { c.Reply(); };
        Sent.clear();
        EXPECT_EQ(Inverter->SendCommand("CMD_FAN_ON"), c.Expected) << c.What;
        // One message even after a refusal or a timeout: the command is not repeated.
        EXPECT_EQ(Sent.size(), 1u) << c.What;
        ExpectRequest(0, 115, {21}, c.What);
    }
}

// Requests do not wait: their answers come when they come.
TEST_F(TarvixTest, RequestsAreSentWithoutDataAndDoNotWait)
{
    for (const CommandCase& c : Requests) {
        Sent.clear();
        EXPECT_TRUE(Inverter->SendCommand(c.Name)) << c.Name;
        EXPECT_EQ(Sent.size(), 1u) << c.Name;
        ExpectRequest(0, c.Code, c.Data, c.Name);
    }
}

TEST_F(TarvixTest, UnknownCommandsSendNothing)
{
    for (const char* name : {"CMD_FAN", "cmd_fan_on", "CMD_FAN_ON ", "CMD_SYNCHRONIZE", "CMD_GET_ALL_STATUS", ""}) {
        EXPECT_FALSE(Inverter->SendCommand(name)) << name;
    }
    EXPECT_TRUE(Sent.empty());
}

TEST_F(TarvixTest, WithoutASendEventNoCommandSucceeds)
{
    // Requests fail here as control commands do, so their true result elsewhere depends on there
    // being an event to take the message.
    Inverter->OnSend = nullptr;
    for (const CommandCase& c : ControlCommands)
        EXPECT_FALSE(Inverter->SendCommand(c.Name)) << c.Name;
    for (const CommandCase& c : Requests)
        EXPECT_FALSE(Inverter->SendCommand(c.Name)) << c.Name;
}

// The inverters take no settings, whoever asks.
TEST_F(TarvixTest, SettingOperationsAnswerFalseAndSendNothing)
{
    EXPECT_FALSE(Inverter->BeginSettings());
    EXPECT_FALSE(Inverter->SetParameter("FUNC_AUTO_SYNC_VOLTAGE", 100));
    EXPECT_FALSE(Inverter->SetParameter("PAR_DC_IN_VOLTAGE", 100));
    EXPECT_FALSE(Inverter->ProgramSettings());
    EXPECT_TRUE(Sent.empty());
}
