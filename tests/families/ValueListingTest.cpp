// Every family's listing of its named values: what it lists, and whether
// each value's reply has come.

#include "BrannocFixture.h"
#include "KalvexProFixture.h"
#include "KalvexVeskFixture.h"
#include "TarvixFixture.h"

#include <set>
#include <string>
#include <vector>

namespace {

// A reply, and a value it fills with the text it then shows. The replies of
// one family's cases differ from each other.
struct ReplyCase {
    // Names the case in failure messages and also tells it apart: the reply test skips its own
    // case by comparing this text, so it must be unique within a family.
    const char* What;
    TZelLinkMessage Reply;
    // No two cases of a family may share a name, since each one's value must still be unreceived
    // after another case's reply.
    const char* Name;
    const char* Text;
};

// What the tests need of each family.
template <class TFixture>
struct Listed;

// The tests below take everything family-specific from these specializations: the version to
// identify with, single replies with the text expected of them, a full set of replies, and the
// names that are exceptions to the received rules.
template <>
struct Listed<TarvixTest> {
    static constexpr int32_t Version = 400;
    static std::vector<ReplyCase> Cases()
    {
        using namespace Tarvix;
        using T = TarvixTest;
        // Readings travel in thousandths and show in tenths, so 13812 reads "13.8". Bits count
        // from zero and alarms from one, so bit 2 is alarm 3.
        return {
            {"DC input voltage", T::Flagged(Reply::DCInVoltage, 13812), "PAR_DC_IN_VOLTAGE", "13.8"},
            {"modes", T::Number4(Reply::Modes, 1u << ModeBit::Continuous), "STAT_CONTINOUS_MODE", "On"},
            {"front panel", T::Number4(Reply::FrontPanel, 1u << FrontPanel::Bit::SwitchII),
                "STAT_POWER_SWITCH_POSITION", "II"},
            {"external alarms", T::Number4(Reply::ExternalAlarms, 1u << 2), "STAT_EXTERNAL_ALARM_3", "On"},
        };
    }
    static std::vector<TZelLinkMessage> Everything()
    {
        std::vector<TZelLinkMessage> all = TarvixTest::EveryNeededReply(Version);
        // The full set must reach the front panel's values too. A zero will do, because the test
        // of the received marks looks at the marks and not at the values.
        all.push_back(TarvixTest::Number4(Tarvix::Reply::FrontPanel, 0));
        return all;
    }
    // These names must stay unreceived after the full set, so an empty set demands that every
    // listed value is received.
    static std::set<std::string> NeverReported() { return {}; }
    // These names must still be received after the reset, not merely may be. An empty set means
    // that nothing survives it.
    static std::set<std::string> KeptOverReset() { return {}; }
};

template <>
struct Listed<KalvexProTest> {
    static constexpr int32_t Version = 102;
    static std::vector<ReplyCase> Cases()
    {
        using namespace KalvexPro;
        using T = KalvexProTest;
        TSettingCodes codes{};
        codes[3] = 45; // the discharge floor, in group 1
        codes[42] = 1; // the setup lock, in group 6
        // The groups lie in the dump in order from group 1, so group n is at index n - 1: dump[0]
        // carries code 3 and dump[5] carries code 42.
        const std::vector<TZelLinkMessage> dump = T::FunctionDump(codes, Version);
        std::vector<uint8_t> history(HistoryPartDataLength(2), 0);
        // The first byte is the part number and must agree with the part whose length sized the
        // buffer. The count after it has its high byte first: bytes 0 and 7 read as 7, where the
        // other order would give 1792.
        history[0] = 2;
        history[2] = 7; // the low battery alarms, bytes 1 and 2
        return {
            {"main voltage", T::ValueReply(Reply::MainBatteryVoltage, 1234), "PAR_MAIN_BATTERY_VOLTAGE", "12.34"},
            {"external alarms", T::ValueReply(Reply::ExternalAlarms, 1, 2), "STAT_EXTERNAL_ALARM_1", "On"},
            {"history part 2", T::Msg(Reply::HistoryDump, history), "HIST_NUMBER_OF_LOW_BATTERY_ALARMS", "7"},
            {"function group 1", dump[0], "FUNC_DISCHARGE_FLOOR", "45"},
            {"function group 6", dump[5], "FUNC_SETUP_LOCK", "On"},
        };
    }
    static std::vector<TZelLinkMessage> Everything()
    {
        std::vector<TZelLinkMessage> all = KalvexProTest::EveryNeededReply();
        all.push_back(KalvexProTest::ValueReply(KalvexPro::Reply::AuxBatteryVoltage, 1250));
        // The password has to come in a reply here, because it is expected to be received before
        // the reset as well as after it.
        all.push_back(KalvexProTest::ValueReply(KalvexPro::Reply::InstallerLockPassword, 77));
        return all;
    }
    static std::set<std::string> NeverReported() { return {}; }
    // The password is kept over a reset, as its flag is.
    static std::set<std::string> KeptOverReset() { return {"STAT_INSTALLER_LOCK_PASSWORD"}; }
};

template <>
struct Listed<KalvexVeskTest> {
    static constexpr int32_t Version = 102;
    static std::vector<ReplyCase> Cases()
    {
        using namespace KalvexVesk;
        using T = KalvexVeskTest;
        TSettingCodes codes{};
        codes[19] = 1; // the setup lock
        return {
            {"voltage", T::ValueReply(Reply::BatteryVoltage, 1234), "PAR_BATTERY_VOLTAGE", "12.34"},
            {"status word", T::ValueReply(Reply::StatusWord, 1u << 3), "STAT_BATTERY_FULL", "Yes"},
            {"history dump", T::HistoryDump(), "HIST_NUMBER_OF_CYCLES", "0"},
            {"function dump", T::FunctionDump(codes), "FUNC_SETUP_LOCK", "On"},
        };
    }
    static std::vector<TZelLinkMessage> Everything()
    {
        std::vector<TZelLinkMessage> all = KalvexVeskTest::EveryNeededReply();
        all.push_back(KalvexVeskTest::ValueReply(KalvexVesk::Reply::InstallerLockPassword, 77));
        return all;
    }
    static std::set<std::string> NeverReported() { return {}; }
    static std::set<std::string> KeptOverReset() { return {"STAT_INSTALLER_LOCK_PASSWORD"}; }
};

template <>
struct Listed<BrannocTest> {
    static constexpr int32_t Version = 210;
    static std::vector<ReplyCase> Cases()
    {
        using namespace Brannoc;
        using T = BrannocTest;
        TSetup setup;
        setup.BuzzerEnable = 1;
        TMessageData data{};
        // Fills data with one settings block and gives the number of bytes used, which the reply
        // below needs as its length.
        const size_t length = WriteSettingsBlock(Block::BuzzerAndACFail, setup, data);
        return {
            {"DC output voltage", T::Flagged(Reply::DCOutVoltage, 13812), "PAR_DC_OUT_VOLTAGE", "13.8"},
            {"LED word", T::Number4(Reply::LedWord, 3), "STAT_POWER_SWITCH_POSITION", "II"},
            {"charge stage", T::Number4(Reply::ChargeStage, 2), "STAT_CHARGE_STAGE", "Bulk"},
            {"setup block 56", T::SetupReply(data, length), "FUNC_BUZZER_ENABLE", "Yes"},
        };
    }
    static std::vector<TZelLinkMessage> Everything()
    {
        using namespace Brannoc;
        std::vector<TZelLinkMessage> all = BrannocTest::EveryNeededReply();
        // The values of these three replies count as reported by the charger, so the full set has
        // to include them. Only the setup lock is excepted.
        for (uint8_t code : {Reply::LedWord, Reply::ExternalAlarms, Reply::InstallerLock})
            all.push_back(BrannocTest::Number4(code, 1));
        return all;
    }
    // The setup lock stays with the program: the charger never reports it.
    static std::set<std::string> NeverReported() { return {"FUNC_SETUP_LOCK"}; }
    static std::set<std::string> KeptOverReset() { return {"STAT_INSTALLER_LOCK_PASSWORD"}; }
};

template <class TFixture>
class ValueListingTest : public TFixture {
protected:
    using L = Listed<TFixture>;

    // Feeds the device as it stands, without renewing or identifying it first. A message that is
    // refused ends this function, but not the test that called it.
    void FeedEverything()
    {
        for (const TZelLinkMessage& m : L::Everything())
            ASSERT_TRUE(this->Feed(m)) << int(m.Code);
    }
};

using Families = ::testing::Types<TarvixTest, KalvexProTest, KalvexVeskTest, BrannocTest>;
// Every typed test below runs once for each of these fixtures. A family added to the list needs
// its own Listed specialization, as the general template is only declared and would not compile.
TYPED_TEST_SUITE(ValueListingTest, Families);

TYPED_TEST(ValueListingTest, NothingIsReceivedBeforeItsReply)
{
    const auto before = this->Listing();
    // Without this check an empty listing would pass the loop below with nothing tested.
    ASSERT_FALSE(before.empty());
    for (const auto& [name, value] : before)
        EXPECT_FALSE(value.Received) << name << " before any message";

    this->Identify(TestFixture::L::Version);
    // Being listed and being received are separate: once the device is identified, each case's
    // name must be in the listing, but still marked as not received.
    const auto identified = this->Listing();
    for (const ReplyCase& c : TestFixture::L::Cases()) {
        const auto it = identified.find(c.Name);
        ASSERT_NE(it, identified.end()) << c.Name;
        EXPECT_FALSE(it->second.Received) << c.Name << " after the identification alone";
    }
}

// A reply makes its own values received, with the text it decodes to, and
// no value of another reply.
TYPED_TEST(ValueListingTest, AReplyMakesItsValueReceivedWithItsText)
{
    const std::vector<ReplyCase> cases = TestFixture::L::Cases();
    for (const ReplyCase& c : cases) {
        // Each case needs a fresh device. Values received in an earlier case would otherwise still
        // be marked and fail the check of the other cases' names.
        this->Renew();
        this->Identify(TestFixture::L::Version);
        ASSERT_TRUE(this->Feed(c.Reply)) << c.What;
        const auto listing = this->Listing();
        const auto it = listing.find(c.Name);
        ASSERT_NE(it, listing.end()) << c.What;
        EXPECT_TRUE(it->second.Received) << c.What;
        EXPECT_EQ(it->second.Parameter.ValueText, c.Text) << c.What;
        for (const ReplyCase& other : cases) {
            // Compared as strings, because comparing the two char pointers would compare addresses
            // and not text.
            if (std::string(other.What) != c.What) {
                // A name missing from the listing makes at() throw, which fails the test instead
                // of passing as not received.
                EXPECT_FALSE(listing.at(other.Name).Received) << other.Name << " after " << c.What;
            }
        }
    }
}

// Once every reply has come, every value the device reports is received; a
// reset of the data (contact lost) makes them not received again.
TYPED_TEST(ValueListingTest, EveryReplyMakesAllReceivedAndAResetNone)
{
    using L = typename TestFixture::L;
    this->FeedEverything();
    const std::set<std::string> never = L::NeverReported();
    // Checked both ways: for the charger, FUNC_SETUP_LOCK has count 1 and must not be received,
    // while a name with count 0 must be.
    for (const auto& [name, value] : this->Listing())
        EXPECT_EQ(value.Received, never.count(name) == 0) << name;

    ASSERT_TRUE(this->Family->ResetData());
    const std::set<std::string> kept = L::KeptOverReset();
    // The sense is turned round here: a name in the set must still be received, and every other
    // name must not be.
    for (const auto& [name, value] : this->Listing())
        EXPECT_EQ(value.Received, kept.count(name) != 0) << name << " after the reset";
}

TYPED_TEST(ValueListingTest, EveryListedNameReadsAsGetParameterGivesIt)
{
    // The listing and GetParameter are compared in three states: untouched, complete, and with a
    // single reply in, where most values are still missing.
    this->ExpectListingReadsAsGetParameter(" before any reply");
    this->FeedEverything();
    this->ExpectListingReadsAsGetParameter(" after every reply");
    for (const ReplyCase& c : TestFixture::L::Cases()) {
        this->Renew();
        this->Identify(TestFixture::L::Version);
        ASSERT_TRUE(this->Feed(c.Reply)) << c.What;
        this->ExpectListingReadsAsGetParameter(std::string(" after ") + c.What);
    }
}

} // namespace

// ------------------------------------------------------ family particulars --

TEST_F(KalvexVeskTest, ValuesAnOlderMonitorLacksAreNotListed)
{
    using namespace KalvexVesk;
    const char* const newer[] = {"HIST_AVERAGE_DISCHARGE_SOC", "HIST_DEEPEST_DISCHARGE_SOC", "FUNC_TEMPERATURE_UNITS"};
    // The last version before the discharge values came in. The temperature units must be missing
    // here as well, so their version may not be an earlier one.
    Identify(DischargeSocVersion - 1);
    auto listing = Listing();
    for (const char* name : newer)
        EXPECT_EQ(listing.count(name), 0u) << name;
    // Shows that the older monitor does list its history, so the names missing above are not due
    // to an empty listing.
    EXPECT_EQ(listing.count("HIST_AVERAGE_DISCHARGE_AH"), 1u);

    Identify(TemperatureUnitsVersion);
    // The listing is a copy taken at the time of the call, so it has to be fetched again after the
    // new identification.
    listing = Listing();
    for (const char* name : newer)
        EXPECT_EQ(listing.count(name), 1u) << name;
}

TEST_F(TarvixTest, AnInverterOfNoKnownModelListsNoDCInputVoltage)
{
    // One past the last type code matches no known model, while the first code, tried next, does.
    // The two together show that the model decides whether the name is listed.
    FreshInverter(Tarvix::LastTypeCode + 1);
    EXPECT_EQ(Listing().count("PAR_DC_IN_VOLTAGE"), 0u);
    FreshInverter(Tarvix::FirstTypeCode);
    EXPECT_EQ(Listing().count("PAR_DC_IN_VOLTAGE"), 1u);
}

// Every item of every program and stage, named as GetParameter takes it; a
// program counts as received once all of it has come, and not after a
// reset, although its parts stay marked.
TEST_F(BrannocTest, ChargeProgramItemsAreListedForEveryProgramAndStage)
{
    using namespace Brannoc;
    // Counts the listed items of one program and tells whether any and whether all of them are
    // received. It fetches the listing on each call, so it shows the state at that moment.
    auto programItems = [this](int Program, bool& AnyReceived, bool& AllReceived) {
        // The underscore closes the number, so that "CCP1_" would not also match names starting
        // with "CCP10_". Only a match at the very start of a name counts.
        const std::string key = "CCP" + std::to_string(Program) + "_";
        size_t count = 0;
        AnyReceived = false;
        // Stays true when no item matches, so it means something only for a program that has
        // items, which the count checked below makes certain.
        AllReceived = true;
        for (const auto& [name, value] : Listing()) {
            if (name.rfind(key, 0) != 0)
                continue;
            ++count;
            AnyReceived = AnyReceived || value.Received;
            AllReceived = AllReceived && value.Received;
        }
        return count;
    };
    constexpr size_t HeaderItems = 3, GeneralItems = 9, StageItemCount = 13;
    bool any = false, all = false;
    for (int p = 1; p <= ProgramCount; ++p) {
        EXPECT_EQ(programItems(p, any, all), HeaderItems + GeneralItems + StageCount * StageItemCount) << p;
        EXPECT_FALSE(any) << p;
    }
    // The counts look only at the start of the names, so one name is also checked in full.
    EXPECT_EQ(Listing().count("CCP3_EQUALIZE_STAGE_END_DELAY"), 1u);

    // Program 4 without its bulk stage.
    const TSetup setup = SampleSetup();
    for (const TZelLinkMessage& m : Dump(setup, StagePosition(2)))
        ASSERT_TRUE(Feed(m));
    // Completeness is judged for each program by itself: the gap in program 4 does not hold back
    // program 1.
    programItems(1, any, all);
    EXPECT_TRUE(all);
    programItems(ProgrammableProgram, any, all);
    // Not even the items that did arrive may show as received while one stage is missing.
    EXPECT_FALSE(any);

    // The whole dump goes to the same device without a renewal, so parts that it already has must
    // be accepted a second time.
    for (const TZelLinkMessage& m : Dump(setup))
        ASSERT_TRUE(Feed(m));
    programItems(ProgrammableProgram, any, all);
    EXPECT_TRUE(all);
    // Programs are numbered from 1 but stored from 0, so CCP4 is at index 3.
    EXPECT_EQ(Listing().at("CCP4_HEADER_PROGRAM_NAME").Parameter.ValueText, setup.ChargePrograms[3].Name);

    ASSERT_TRUE(Family->ResetData());
    for (int p = 1; p <= ProgramCount; ++p) {
        // Only the any flag is looked at, so a single item still received in any program fails the
        // test.
        programItems(p, any, all);
        EXPECT_FALSE(any) << p << " after the reset";
    }
}
