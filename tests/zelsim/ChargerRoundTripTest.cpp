// The charger's setup blocks both ways between the program's family and the
// simulator's model: what the family reads from the model's dump and
// programs back is, byte for byte, what the model sent.

#include "families/BrannocInterface.h"
#include "zelsim/ChargerModel.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <map>
#include <utility>
#include <vector>

namespace {

using zelsim::TChargerState;

// A block's identity in a dump: its number and, for a program, its part.
std::pair<uint8_t, uint8_t> BlockKey(const TZelLinkMessage& Msg)
{
    const bool program = Msg.Data[0] >= Brannoc::Block::FirstProgram;
    return {Msg.Data[0], program ? Msg.Data[1] : 0};
}

std::vector<uint8_t> Bytes(const TZelLinkMessage& Msg) { return {Msg.Data.begin(), Msg.Data.begin() + Msg.DataLength}; }

class ChargerRoundTrip : public ::testing::Test {
protected:
    ChargerRoundTrip()
    {
        // Each message goes to the model, whose answers come back as
        // deliveries on the event loop that the family's waits run.
        Charger.OnSend = [this](TFamilyInterface*, const TZelLinkMessage& Msg) {
            Sent.push_back(Msg);
            for (const TZelLinkMessage& reply : zelsim::AnswerRequest(Model, Msg))
                QTimer::singleShot(0, [this, reply] { Charger.ProcessMessage(reply); });
        };
    }

    TChargerState Model = zelsim::DefaultChargerState(1, 90, zelsim::ChargerDefaultVersion);
    TBrannocInterface Charger;
    std::vector<TZelLinkMessage> Sent;
};

TEST_F(ChargerRoundTrip, TheModelsDumpProgrammedBackIsTheSameBytes)
{
    std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> dumped;
    for (const TZelLinkMessage& m : zelsim::ChargerFunctionDump(Model)) {
        dumped[BlockKey(m)] = Bytes(m);
        ASSERT_TRUE(Charger.Receive(m)) << int(m.Data[0]) << "/" << int(m.Data[1]);
    }
    const Brannoc::TSetup before = Model.Setup;

    ASSERT_TRUE(Charger.BeginSettings());
    ASSERT_TRUE(Charger.ProgramSettings());
    // The alarm blocks, the selection, and program 4's header, general
    // block and ten stages, each taken by the model.
    ASSERT_EQ(Sent.size(), 6u + 2u + Brannoc::StageCount);
    EXPECT_EQ(Model.BlockWrites, static_cast<int>(Sent.size()));
    for (const TZelLinkMessage& m : Sent) {
        const auto key = BlockKey(m);
        ASSERT_EQ(dumped.count(key), 1u) << int(key.first) << "/" << int(key.second);
        EXPECT_EQ(Bytes(m), dumped[key]) << int(key.first) << "/" << int(key.second);
    }

    // What the model holds now sends the same dump again.
    std::vector<TZelLinkMessage> again = zelsim::ChargerFunctionDump(Model);
    for (const TZelLinkMessage& m : again)
        EXPECT_EQ(Bytes(m), dumped[BlockKey(m)]) << int(m.Data[0]) << "/" << int(m.Data[1]);
    EXPECT_EQ(Model.Setup.ChargePrograms[3].Name, before.ChargePrograms[3].Name);
}

// A changed item of program 4 goes out in its own block only, and comes back
// from the model's next dump.
TEST_F(ChargerRoundTrip, AChangedStageItemComesBackFromTheNextDump)
{
    for (const TZelLinkMessage& m : zelsim::ChargerFunctionDump(Model))
        ASSERT_TRUE(Charger.Receive(m));
    ASSERT_TRUE(Charger.BeginSettings());
    ASSERT_TRUE(Charger.SetParameter("CCP4_EQUALIZE_STAGE_END_VALUE", 201));
    ASSERT_TRUE(Charger.ProgramSettings());
    EXPECT_EQ(Model.Setup.ChargePrograms[3].Stages[7].StageEndValue, 201);

    TBrannocInterface fresh;
    for (const TZelLinkMessage& m : zelsim::ChargerFunctionDump(Model))
        ASSERT_TRUE(fresh.Receive(m));
    EXPECT_EQ(fresh.State().ReceivedSetup.ChargePrograms[3].Stages[7].StageEndValue, 201);
}

} // namespace
