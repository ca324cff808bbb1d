/*
 * Runs the inverter behind TDeviceInterface, built with a device code and a family registry, for
 * each inverter code from 4 to 9. Messages go in through ProcessMessage, and outgoing ones come
 * back through OnSend. To see which calls pass the facade, one test swaps the registry's Create
 * for a spy that counts setting calls and then acts like the real inverter.
 */
#include "families/FamilyRegistry.h"
#include "families/TarvixInterface.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The inverters through the device facade with the program's registry.
namespace {

// Counts the setting calls that reach the family.
class TSpyInverter : public TTarvixInterface {
public:
    // The spy is handed over through a unique_ptr, so the count lives in the test and is held by
    // reference; it must outlive the facade.
    explicit TSpyInverter(int& Calls) : SettingCalls(Calls) {}
    bool BeginSettings() override
    {
        ++SettingCalls;
        return TTarvixInterface::BeginSettings();
    }
    bool ProgramSettings() override
    {
        ++SettingCalls;
        return TTarvixInterface::ProgramSettings();
    }
    bool SetParameter(const std::string& Name, int32_t Value) override
    {
        ++SettingCalls;
        return TTarvixInterface::SetParameter(Name, Value);
    }

private:
    int& SettingCalls;
};

TZelLinkMessage FromInverter(uint8_t Type, uint8_t Code, std::vector<uint8_t> Data)
{
    TZelLinkMessage m;
    m.Start = 0x80;
    m.Address = 3;
    m.DeviceType = Type;
    m.Code = Code;
    for (size_t i = 0; i < Data.size(); ++i)
        m.Data[i] = Data[i];
    m.DataLength = static_cast<uint8_t>(Data.size());
    return m;
}

} // namespace

TEST(TarvixFacade, EveryInverterCodeGetsTheInverterFamily)
{
    for (int32_t code = 4; code <= 9; ++code) {
        TDeviceInterface face("COM3", code, FamilyRegistry());
        ASSERT_TRUE(face.HasFamily()) << code;
        EXPECT_EQ(face.GetDescription(), "DC to AC Sinewave Inverter") << code;
        // The family learns its model from the device type of a message, so one without data is
        // enough to give it a name.
        face.ProcessMessage(FromInverter(static_cast<uint8_t>(code), 90, {}));
        EXPECT_EQ(face.GetName(), Tarvix::FindModel(code)->Name) << code;
    }
}

// The facade answers the setting operations itself and never asks the
// inverter; reading and commands do reach it.
TEST(TarvixFacade, SettingOperationsNeverReachTheInverter)
{
    for (int32_t code = 4; code <= 9; ++code) {
        int settingCalls = 0;
        TFamilyRegistry registry = FamilyRegistry();
        registry.Create = [&settingCalls](int32_t) { return std::make_unique<TSpyInverter>(settingCalls); };
        TDeviceInterface face("COM3", code, registry);
        std::vector<TZelLinkMessage> sent;
        face.OnSend = [&](TDeviceInterface* Sender, const std::string& PortID, const TZelLinkMessage& Msg) {
            EXPECT_EQ(Sender, &face);
            EXPECT_EQ(PortID, "COM3");
            sent.push_back(Msg);
        };
        // After the flag byte come seven bits per byte, highest first: 97 * 128 + 84 = 12500, read
        // below as 12.5.
        face.ProcessMessage(FromInverter(static_cast<uint8_t>(code), 16, {0, 0, 0, 97, 84}));

        EXPECT_FALSE(face.BeginSettings()) << code;
        EXPECT_FALSE(face.SetParameter("FUNC_AUTO_SYNC_VOLTAGE", 100)) << code;
        EXPECT_FALSE(face.SetParameter("PAR_DC_IN_VOLTAGE", 100)) << code;
        EXPECT_FALSE(face.ProgramSettings()) << code;
        // The false answers above would look the same coming from the inverter, which also refuses
        // settings; only the count shows that it was not asked.
        EXPECT_EQ(settingCalls, 0) << code;
        EXPECT_TRUE(sent.empty()) << code;

        TDeviceParameter p;
        ASSERT_TRUE(face.GetParameter("PAR_DC_IN_VOLTAGE", p)) << code;
        EXPECT_EQ(p.ValueText, "12.5");
        // A request suits this check because it does not wait for an acknowledgement, which
        // nothing here would send.
        EXPECT_TRUE(face.SendCommand("CMD_GET_ID")) << code;
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Code, 127);
    }
}
