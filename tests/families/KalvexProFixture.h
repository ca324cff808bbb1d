#pragma once

#include "families/FamilyFixture.h"
#include "families/KalvexProInterface.h"

#include <memory>
#include <vector>

// The monitor on the shared family fixture, with what only monitors need.
class KalvexProTest : public FamilyTest<TKalvexProInterface, KalvexPro::ProTypeCode> {
public:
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

    // Every reply the completeness test needs, each valid, from a monitor of
    // version 102.
    static std::vector<TZelLinkMessage> EveryNeededReply()
    {
        using namespace KalvexPro;
        std::vector<TZelLinkMessage> all = {
            ValueReply(Reply::MainBatteryVoltage, 1),
            ValueReply(Reply::MainBatteryCurrent, 1),
            ValueReply(Reply::MainBatteryAmpHours, 1),
            ValueReply(Reply::StateOfCharge, 1),
            ValueReply(Reply::TimeRemaining, 1),
            ValueReply(Reply::Temperature, 1),
            ValueReply(Reply::StatusWord, 0),
            ValueReply(Reply::ExternalAlarms, 0, 2),
            ValueReply(Reply::Identification, 102, 2),
        };
        std::vector<uint8_t> status(13, 0);
        status[0] = 1;
        all.push_back(Msg(Reply::StatusDump, status));
        for (uint8_t part : {1, 2}) {
            std::vector<uint8_t> history(HistoryPartDataLength(part), 0);
            history[0] = part;
            all.push_back(Msg(Reply::HistoryDump, history));
        }
        for (const TZelLinkMessage& m : FunctionDump(TSettingCodes{}, 102))
            all.push_back(m);
        return all;
    }

protected:
    // Makes the monitor hold Codes, as after a function dump.
    void LoadFunctions(const KalvexPro::TSettingCodes& Codes)
    {
        for (const TZelLinkMessage& m : FunctionDump(Codes, Monitor->Version()))
            ASSERT_TRUE(Feed(m));
    }

    std::unique_ptr<TKalvexProInterface>& Monitor = Family;
};
