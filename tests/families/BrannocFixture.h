/*
 * Builds the charger replies and setup dumps that the tests feed to the interface, and compares
 * setups value by value. SampleSetup makes a setup with telling values, Dump turns a setup into
 * the messages that carry it, and EveryNeededReply adds the measurement, status and identification
 * replies. The builders are static and touch no device, while State and Charger reach the device
 * that Family holds.
 */
#pragma once

#include "families/BrannocInterface.h"
#include "families/FamilyFixture.h"

#include <iterator>
#include <memory>
#include <string>
#include <vector>

// The charger on the shared family fixture, with the replies only chargers
// send and a whole setup dump as a charger sends it. The default device is
// type 90.
class BrannocTest : public FamilyTest<TBrannocInterface, 90> {
public:
    using TState = TBrannocInterface::TState;

    static TZelLinkMessage NameReply(const std::vector<uint8_t>& Codes)
    {
        return Msg(Brannoc::Reply::DeviceName, Codes);
    }

    // A setup block (reply 113) of Length data bytes from Data.
    static TZelLinkMessage SetupReply(const TMessageData& Data, size_t Length)
    {
        // Copies the first Length bytes, so the caller can write the next block into the same
        // buffer at once. A Length other than the one the block writer returned gives a block that
        // is cut short or too long; it must not exceed the size of Data.
        return Msg(Brannoc::Reply::SetupBlock, {Data.begin(), Data.begin() + static_cast<long>(Length)});
    }

    // A setup whose every field holds a value of its own that fits the
    // field's width in every layout.
    static Brannoc::TSetup SampleSetup()
    {
        using namespace Brannoc;
        // SetupLock is not set here: a dump does not carry it, so a test that compares with this
        // setup gives the expected value itself.
        TSetup s;
        s.ChargeProgramSelect = 3;
        s.BuzzerEnable = 1;
        s.ACFailMemoryTime = 45;
        s.LowBatteryVoltageAlarmEnable = 1;
        s.LowBatteryVoltageAlarmOn = 1050;
        s.LowBatteryVoltageAlarmOff = 1200;
        s.LowBatteryVoltageAlarmOnDelay = 30;
        s.LowBatteryVoltageAlarmContact = 9;
        s.HighBatteryVoltageAlarmEnable = 0;
        s.HighBatteryVoltageAlarmOn = 1600;
        s.HighBatteryVoltageAlarmOff = 1450;
        s.HighBatteryVoltageAlarmOnDelay = 5;
        s.HighBatteryVoltageAlarmContact = 2;
        s.LowBatteryTemperatureAlarmEnable = 1;
        s.LowBatteryTemperatureAlarmOn = 15;
        s.LowBatteryTemperatureAlarmContact = 4;
        s.HighBatteryTemperatureAlarmEnable = 1;
        s.HighBatteryTemperatureAlarmOn = 95;
        s.HighBatteryTemperatureAlarmContact = 12;
        // p counts from 0 while programs are numbered from 1. Several values shift with p, so that
        // a block stored in the wrong program shows up: program 4 (p = 3) gets type 4, version 13
        // and temperature compensation 6.
        for (int p = 0; p < ProgramCount; ++p) {
            TChargeProgram& program = s.ChargePrograms[static_cast<size_t>(p)];
            program.Name = "Program " + std::to_string(p + 1);
            program.ProgramType = p + 1;
            // Type and version share one data byte, four bits each, so the version must stay below
            // 16.
            program.ProgramVersion = 10 + p;
            program.NominalBatteryTemperature = 45;
            program.TemperatureCompensation = 3 + p;
            program.MaximumAllowedPositiveCompensation = 200 + p;
            program.MaximumAllowedNegativeCompensation = 100 + p;
            program.MaximumChargeTime = 48;
            program.MaximumChargeTimerStartCondition = 2;
            program.MaximumChargeTimerStartValue = 130;
            program.OnMaximumChargeTimeOutGoTo = 13;
            program.FirstStage = 1;
            for (int i = 0; i < StageCount; ++i) {
                TChargeStage& stage = program.Stages[static_cast<size_t>(i)];
                const TStageKind kind = Stages[i].Kind;
                stage.Enabled = 1;
                // Differs for each stage and program, as p stays below 10: stage index 9 of
                // program 4 gets 512 + 90 + 3 = 605.
                stage.AlarmStatus = 512 + 10 * i + p;
                if (kind == TStageKind::Final)
                    continue;
                // Each kind fills just the fields its block carries. A value in a field that is
                // not sent would be missing after reception and fail the comparison of the two
                // setups.
                if (kind != TStageKind::Timed) {
                    stage.Voltage = 100 + i;
                    stage.Current = 50 + i;
                }
                stage.MaximumStageTime = kind == TStageKind::Long ? 100 + i : 40 + i;
                if (kind == TStageKind::Full) {
                    stage.MinimumStageTime = 20 + i;
                    stage.MaximumStageTimerStartCondition = 1 + (i % 15);
                    stage.MaximumStageTimerStartValue = 200 + i;
                }
                stage.OnStageTimeOutGoTo = 15 - i % 15;
                stage.StageEndCondition = i;
                stage.StageEndValue = 250 - i;
                stage.StageEndDelay = 7;
                stage.OnStageEndGoTo = 8;
            }
        }
        return s;
    }

    // Every block of a dump of Setup as the charger sends it: the settings
    // blocks, then each program's header, general block and stages. A stage
    // of program 4 at position Skip (0..9) is left out.
    static std::vector<TZelLinkMessage> Dump(const Brannoc::TSetup& Setup, int Skip = -1)
    {
        using namespace Brannoc;
        std::vector<TZelLinkMessage> all;
        // One buffer serves all blocks. SetupReply takes it by reference and reads it in its body,
        // after its arguments are evaluated, so the writer nested in the call has filled it by
        // then.
        TMessageData data{};
        for (uint8_t number : SettingsBlocks)
            all.push_back(SetupReply(data, WriteSettingsBlock(number, Setup, data)));
        for (int p = 1; p <= ProgramCount; ++p) {
            const TChargeProgram& program = Setup.ChargePrograms[static_cast<size_t>(p - 1)];
            for (uint8_t part : {ProgramBlock::Header, ProgramBlock::General})
                all.push_back(SetupReply(data, WriteProgramBlock(p, part, program, data)));
            for (int i = 0; i < StageCount; ++i) {
                // Skip is a position in Stages, not a stage number, and the default -1 matches no
                // position.
                if (p == ProgrammableProgram && i == Skip)
                    continue;
                // The part comes from the stage's own number, which has gaps, and not from i: the
                // stage at index 1 is number 2 and goes as part 4.
                const uint8_t part = static_cast<uint8_t>(Stages[i].Number + ProgramBlock::StageOffset);
                all.push_back(SetupReply(data, WriteProgramBlock(p, part, program, data)));
            }
        }
        return all;
    }

    // Every reply the completeness test needs, each valid, the dump of
    // SampleSetup among them.
    static std::vector<TZelLinkMessage> EveryNeededReply()
    {
        using namespace Brannoc;
        std::vector<TZelLinkMessage> all;
        // The flag byte is left at 0, so these replies are stored; 1000 becomes a voltage of 10.
        for (uint8_t code : {Reply::DCOutVoltage, Reply::DCOutCurrent, Reply::DCOutCurrentPercent,
                 Reply::BatteryTemperature, Reply::Reply31, Reply::Reply47})
            all.push_back(Flagged(code, 1000));
        for (uint8_t code : {Reply::ChargeStage, Reply::Reply106, Reply::StatusWord, Reply::SerialNumber})
            all.push_back(Number4(code, 1));
        for (const TZelLinkMessage& m : Dump(SampleSetup()))
            all.push_back(m);
        all.push_back(NameReply(std::vector<uint8_t>(NameReplyLength, 'C')));
        all.push_back(ValueReply(Reply::Revision, 3, 2));
        all.push_back(ValueReply(Reply::Identification, 210, 2));
        return all;
    }

    // Delivers every message of All within the wait that follows.
    void DeliverAllLater(const std::vector<TZelLinkMessage>& All)
    {
        for (const TZelLinkMessage& m : All)
            DeliverLater(m);
    }

    // Every value field of A and B is the same (not the received flags).
    static void ExpectSameValues(const Brannoc::TSetup& A, const Brannoc::TSetup& B, const std::string& What = {})
    {
        using namespace Brannoc;
        using TField = int32_t TSetup::*;
        // SetupLock is in the list, so a caller whose setups differ there must level it first. A
        // field missing from the list goes unchecked. A failure names the index: setting 4 is
        // LowBatteryVoltageAlarmOn.
        const TField fields[] = {&TSetup::ChargeProgramSelect, &TSetup::BuzzerEnable, &TSetup::ACFailMemoryTime,
            &TSetup::LowBatteryVoltageAlarmEnable, &TSetup::LowBatteryVoltageAlarmOn,
            &TSetup::LowBatteryVoltageAlarmOff, &TSetup::LowBatteryVoltageAlarmOnDelay,
            &TSetup::LowBatteryVoltageAlarmContact, &TSetup::HighBatteryVoltageAlarmEnable,
            &TSetup::HighBatteryVoltageAlarmOn, &TSetup::HighBatteryVoltageAlarmOff,
            &TSetup::HighBatteryVoltageAlarmOnDelay, &TSetup::HighBatteryVoltageAlarmContact,
            &TSetup::LowBatteryTemperatureAlarmEnable, &TSetup::LowBatteryTemperatureAlarmOn,
            &TSetup::LowBatteryTemperatureAlarmContact, &TSetup::HighBatteryTemperatureAlarmEnable,
            &TSetup::HighBatteryTemperatureAlarmOn, &TSetup::HighBatteryTemperatureAlarmContact, &TSetup::SetupLock};
        for (size_t f = 0; f < std::size(fields); ++f)
            EXPECT_EQ(A.*fields[f], B.*fields[f]) << What << " setting " << f;
        for (size_t p = 0; p < A.ChargePrograms.size(); ++p) {
            const TChargeProgram& a = A.ChargePrograms[p];
            const TChargeProgram& b = B.ChargePrograms[p];
            EXPECT_EQ(a.Name, b.Name) << What << " program " << p + 1;
            // ProgramItems and StageItems hold member pointers, so a value listed there is
            // compared without a change here. Name is text and is compared on its own.
            for (const TProgramItem& item : ProgramItems)
                EXPECT_EQ(a.*item.Member, b.*item.Member) << What << " program " << p + 1 << " " << item.Name;
            for (size_t i = 0; i < a.Stages.size(); ++i)
                for (const TStageItem& item : StageItems)
                    EXPECT_EQ(a.Stages[i].*item.Member, b.Stages[i].*item.Member)
                        << What << " program " << p + 1 << " " << Stages[i].Key << " " << item.Name;
        }
    }

protected:
    const TState& State() const { return Family->State(); }

    // A reference to the owning pointer itself, not a second owner: when Family gets a new device,
    // Charger shows it too.
    std::unique_ptr<TBrannocInterface>& Charger = Family;
};
