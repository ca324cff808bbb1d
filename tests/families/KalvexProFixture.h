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

protected:
    // Makes the monitor hold Codes, as after a function dump.
    void LoadFunctions(const KalvexPro::TSettingCodes& Codes)
    {
        for (const TZelLinkMessage& m : FunctionDump(Codes, Monitor->Version()))
            ASSERT_TRUE(Feed(m));
    }

    std::unique_ptr<TKalvexProInterface>& Monitor = Family;
};
