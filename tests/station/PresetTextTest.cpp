// Presets as text: every record comes back byte for byte, and a text with any
// fault brings back nothing, naming the line and the setting.

#include "PresetTextSupport.h"
#include "support/BadFiles.h"

#include "setup/KalvexProSetupCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using R = TKalvexProSetupRecord;

R Defaults() { return DefaultRecord(); }

std::string AllErrors(const TPresetImport& Result) { return AllErrors(Result.Errors); }

TPresetText Preset(const std::string& Name, const R& Record, int32_t Type = 34)
{
    TPresetText preset;
    preset.Name = Name;
    preset.DeviceType = Type;
    preset.Setup = Record.ToBytes();
    return preset;
}

R AllZero() { return R{}; }

// Make is called inside the test, not while static objects are being set up, so building the table
// does not depend on tables in other source files being ready.
struct TRoundTripCase {
    const char* Title;
    std::function<TPresetText()> Make;
};

// Two tests walk this table, one preset at a time and all in one text, so a new row is covered by
// both. The three AllTop rows differ in the prescaler code, 0, 1 and 2, because voltages are
// written in units that depend on it.
const TRoundTripCase RoundTripCases[] = {
    {"defaults", [] { return Preset("Default", Defaults()); }},
    {"all codes zero", [] { return Preset("Zero", AllZero(), 33); }},
    {"top codes, prescaler 1:1", [] { return Preset("Top 1", AllTop(0)); }},
    {"top codes, prescaler 1:5", [] { return Preset("Top 5", AllTop(1)); }},
    {"top codes, prescaler 1:10", [] { return Preset("Top 10", AllTop(2)); }},
    {"reserved slots not zero", [] { return Preset("Reserved", ReservedSet()); }},
    {"untyped", [] { return Preset("Old", Defaults(), -1); }},
    {"padding after the name",
        [] {
            TPresetText preset = Preset("Pad", Defaults());
            // Keys are byte offsets in the stored preset; 527 is the highest, as byte.528 is
            // refused further down. The values must not be zero: import drops zero bytes, and the
            // preset would then not compare equal.
            preset.OtherBytes = {{5, 0x41}, {300, 0xff}, {527, 0x01}};
            return preset;
        }},
    {"name with quotes, backslash, control bytes and accents",
        [] { return Preset("a \"b\" \\c\td\x7f [x] = ; \xc3\xa9", Defaults()); }},
    {"empty name", [] { return Preset("", Defaults()); }},
};

// The setup bytes are compared on their own before the whole preset, so a failure shows whether
// the codes differ or the name, type or other bytes do.
TEST(PresetText, EachRecordRoundTripsByteForByte)
{
    for (const TRoundTripCase& c : RoundTripCases) {
        SCOPED_TRACE(c.Title);
        const TPresetText preset = c.Make();
        const std::string text = ExportPresetText({preset});
        const TPresetImport back = ImportPresetText(text);
        ASSERT_TRUE(back.Ok()) << AllErrors(back) << "\n" << text;
        ASSERT_EQ(back.Presets.size(), 1u);
        EXPECT_EQ(back.Presets[0].Setup, preset.Setup);
        EXPECT_TRUE(back.Presets[0] == preset);
        // And the text of what came back is the same text.
        EXPECT_EQ(ExportPresetText(back.Presets), text);
    }
}

// Puts presets with different prescalers, types and other bytes next to each other, so a value
// carried over from one section into the next would show up as a mismatch.
TEST(PresetText, ManyPresetsInOneTextKeepTheirOrder)
{
    std::vector<TPresetText> presets;
    for (const TRoundTripCase& c : RoundTripCases)
        presets.push_back(c.Make());
    const TPresetImport back = ImportPresetText(ExportPresetText(presets));
    ASSERT_TRUE(back.Ok());
    ASSERT_EQ(back.Presets.size(), presets.size());
    for (size_t i = 0; i < presets.size(); ++i)
        EXPECT_TRUE(back.Presets[i] == presets[i]) << RoundTripCases[i].Title;
}

TEST(PresetText, EverySettingHasARangeAndTheCapacityTwoBytes)
{
    // Every setting has a range (none was left out of the tables), and the
    // capacity needs two bytes at its top.
    for (const TKalvexProSetting& setting : KalvexProSettings)
        EXPECT_GT(TopSettingCode(setting), 0u) << setting.Name;
    // One byte holds codes up to 255. The values test uses capacity code 2279 for 9990 Ah, which
    // is 8 * 256 + 231, so a record that kept only the low byte would come back as 231.
    EXPECT_GT(AllTop(0).BatteryCapacity, 255u);
    // The backlight's timer codes (a position of its list plus one) end just
    // below "on", and "automatic" follows it.
    EXPECT_EQ(BacklightOn, SecondsItems.size() + 1);
    // With the codes of the values test: 1 is 5 sec. and 12 is 300 sec., the twelfth and last
    // item, so "on" is 12 + 1 = 13 and "automatic" is 14.
    EXPECT_EQ(BacklightAutomatic, BacklightOn + 1);
}

// The expected setting lines are built from what ShowSettings returns, so the export must use the
// same names, values and codes. The section header and the reserved slots are checked as literal
// text.
TEST(PresetText, TextShowsEachSettingByNameWithUnitsAndCode)
{
    R record = Defaults();
    record.DischargeFloor = 77;
    const std::string text = ExportPresetText({Preset("Shown", record)});
    for (const TSettingShown& shown : ShowSettings(record))
        EXPECT_NE(text.find(shown.Name + " = " + shown.Value + " ; code " + std::to_string(shown.Code) + "\n"),
            std::string::npos)
            << shown.Name;
    EXPECT_NE(text.find("[preset \"Shown\"]\ntype = 34\nunits = record prescaler\n"), std::string::npos);
    EXPECT_NE(text.find("reserved.25 = 0\n"), std::string::npos);
    EXPECT_NE(text.find("reserved.49 = 0\n"), std::string::npos);
}

// Text with the line that starts with Prefix replaced by Line.
std::string Replaced(std::string Text, const std::string& Prefix, const std::string& Line)
{
    // The leading newline makes the prefix match only at the start of a line, and the first such
    // line is taken. The prefix must occur below the first line: when find returns npos, adding
    // one gives 0 and the first line is replaced instead.
    const size_t at = Text.find("\n" + Prefix) + 1;
    const size_t end = Text.find('\n', at);
    return Text.replace(at, end - at, Line);
}

// Text with Line after the line that starts with Prefix.
std::string Added(std::string Text, const std::string& Prefix, const std::string& Line)
{
    // The inner find reaches the start of the named line, the outer one its end, and the last + 1
    // steps past the newline. Repeated calls with the same prefix put the newest line on top.
    const size_t at = Text.find('\n', Text.find("\n" + Prefix) + 1) + 1;
    return Text.insert(at, Line + "\n");
}

// Each row makes one fault in an otherwise good text and expects exactly one error. NewLine is
// also what the test looks up to get the expected line number, so it should not occur earlier in
// the text.
struct TBadCase {
    const char* Title;
    const char* LinePrefix; // the line changed
    const char* NewLine;
    const char* Setting;    // named in the error
    bool Added = false;     // the new line follows the one named, which stays
};

// The rows rely on the default record's codes: the floor of 50 % is code 50 and the shunt of 500 A
// is code 50, so 60 % with code 50, or 500 A with code 51, is a pair that disagrees. Prescaler
// codes end at 2 and shunt mV codes at 1. The equals sign in a prefix keeps it from matching a
// longer name.
const TBadCase BadCases[] = {
    {"value edited, code not", "FUNC_DISCHARGE_FLOOR =", "FUNC_DISCHARGE_FLOOR = 60 % ; code 50",
        "FUNC_DISCHARGE_FLOOR"},
    {"code edited, value not", "FUNC_SHUNT_AMP_RATING =", "FUNC_SHUNT_AMP_RATING = 500 A ; code 51",
        "FUNC_SHUNT_AMP_RATING"},
    {"code out of range", "FUNC_VOLTAGE_PRESCALER =", "FUNC_VOLTAGE_PRESCALER = 1:1 ; code 3",
        "FUNC_VOLTAGE_PRESCALER"},
    {"code of a list past its end", "FUNC_SHUNT_MV_RATING =", "FUNC_SHUNT_MV_RATING = 70 mV ; code 2",
        "FUNC_SHUNT_MV_RATING"},
    {"code not a number", "FUNC_AUTO_SYNC_TIME =", "FUNC_AUTO_SYNC_TIME = 240 s ; code ten", "FUNC_AUTO_SYNC_TIME"},
    {"no code", "FUNC_AUTO_SYNC_TIME =", "FUNC_AUTO_SYNC_TIME = 240 s", "FUNC_AUTO_SYNC_TIME"},
    {"unknown setting", "FUNC_SETUP_LOCK =", "FUNC_SETUP_LOCKED = Off ; code 0", "FUNC_SETUP_LOCKED", true},
    // One fault, not also that of the setting it was meant to be.
    {"setting mistyped", "FUNC_SETUP_LOCK =", "FUNC_SETUP_LOKC = Off ; code 0", "FUNC_SETUP_LOKC"},
    {"reserved slot that is none", "reserved.43 =", "reserved.42 = 0", "reserved.42", true},
    {"byte past the stored preset", "reserved.49 =", "byte.528 = 0x01", "byte.528", true},
    {"byte not hex", "reserved.49 =", "byte.300 = 17", "byte.300", true},
    {"reserved code not a number", "reserved.44 =", "reserved.44 = -1", "reserved.44"},
    {"device type not a number", "type =", "type = monitor", "type"},
    {"other units basis", "units =", "units = connected monitor", "units"},
};

TEST(PresetText, AFaultyLineIsReportedWithItsNumberAndSetting)
{
    const std::string good = ExportPresetText({Preset("Good", Defaults())});
    for (const TBadCase& c : BadCases) {
        SCOPED_TRACE(c.Title);
        const std::string bad = c.Added ? Added(good, c.LinePrefix, c.NewLine) : Replaced(good, c.LinePrefix, c.NewLine);
        ASSERT_NE(bad, good);
        const size_t line = LineOf(bad, c.NewLine);
        const TPresetImport result = ImportPresetText(bad);
        EXPECT_TRUE(result.Presets.empty());
        ASSERT_FALSE(result.Errors.empty());
        bool named = false;
        for (const TPresetTextError& e : result.Errors)
            named = named || (e.Line == line && e.Setting == c.Setting);
        EXPECT_TRUE(named) << AllErrors(result);
        EXPECT_EQ(result.Errors.size(), 1u) << AllErrors(result);
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with test on the message.
        EXPECT_EQ(result.Errors.front().Text().rfind("line " + std::to_string(line) + ": " + c.Setting + ": ", 0), 0u)
            << AllErrors(result);
    }
}

// Percentages run one ahead of their codes here (code 0 is 1 %, code 79 is 80 %), and code 100
// shows as FULL. That is the top of the range, so 101 must be refused even with a known value
// beside it.
TEST(PresetText, TheCodeOfFullIsInRange)
{
    // A monitor's factory setting: the low battery alarm goes off when full.
    R record = Defaults();
    record.LowBatteryAlarmOffSOC = 100;
    const std::string text = ExportPresetText({Preset("Factory", record)});
    ASSERT_NE(text.find("FUNC_LOW_BATTERY_ALARM_OFF_SOC = FULL ; code 100\n"), std::string::npos) << text;
    const TPresetImport back = ImportPresetText(text);
    ASSERT_TRUE(back.Ok()) << AllErrors(back);
    EXPECT_EQ(back.Presets[0].Setup, record.ToBytes());
    EXPECT_FALSE(ImportPresetText(Replaced(text, "FUNC_LOW_BATTERY_ALARM_OFF_SOC =",
                                      "FUNC_LOW_BATTERY_ALARM_OFF_SOC = FULL ; code 101"))
                     .Ok());
}

TEST(PresetText, ValuesInUnitsFollowTheRecordsOwnPrescaler)
{
    // A voltage written in the 1:1 scale is wrong once the prescaler line
    // (later in the section) says 1:10, though its own line is unchanged.
    const std::string good = ExportPresetText({Preset("Scale", Defaults())});
    R tenfold = Defaults();
    tenfold.VoltagePrescaler = 2;
    // Takes the wording of 1:10 from ShowSettings, so the new prescaler line is itself valid and
    // the voltages are what no longer fits. The code in the text must be the 2 set above.
    const std::string prescalerLine = [&] {
        for (const TSettingShown& s : ShowSettings(tenfold))
            if (s.Name == std::string("FUNC_VOLTAGE_PRESCALER"))
                return s.Name + " = " + s.Value + " ; code 2";
        return std::string();
    }();
    // Code 52 is 13.2 V at 1:1 and 132.0 V at 1:10, so the unchanged sync voltage line disagrees
    // with its code once this line is in.
    const std::string bad = Replaced(good, "FUNC_VOLTAGE_PRESCALER =", prescalerLine);
    const TPresetImport result = ImportPresetText(bad);
    EXPECT_TRUE(result.Presets.empty());
    bool voltageNamed = false;
    // Other voltage lines can fail for the same reason, so the loop looks for this one error and
    // the number of errors is left open.
    for (const TPresetTextError& e : result.Errors)
        voltageNamed = voltageNamed ||
            (e.Setting == "FUNC_AUTO_SYNC_VOLTAGE" && e.Line == LineOf(bad, "FUNC_AUTO_SYNC_VOLTAGE"));
    EXPECT_TRUE(voltageNamed);
}

TEST(PresetText, OneBadPresetImportsNothing)
{
    const std::string text = ExportPresetText({Preset("First", Defaults()), Preset("Second", AllTop(1)),
        Preset("Third", ReservedSet())});
    // Break only the second preset: its discharge floor value no longer matches.
    const size_t second = text.find("[preset \"Second\"]");
    // Searching from the second header skips the first preset's line of the same name. The offsets
    // found in text also hold in bad, which is an exact copy until the replace.
    const size_t at = text.find("FUNC_DISCHARGE_FLOOR = ", second);
    const size_t end = text.find(" ; code", at);
    std::string bad = text;
    bad.replace(at, end - at, "FUNC_DISCHARGE_FLOOR = 1 %");
    const TPresetImport result = ImportPresetText(bad);
    EXPECT_TRUE(result.Presets.empty());
    ASSERT_EQ(result.Errors.size(), 1u) << AllErrors(result);
    EXPECT_EQ(result.Errors[0].Setting, "FUNC_DISCHARGE_FLOOR");
    EXPECT_EQ(result.Errors[0].Line, static_cast<size_t>(std::count(text.begin(), text.begin() + at, '\n') + 1));
}

TEST(PresetText, MissingOrRepeatedLinesAreErrors)
{
    const std::string good = ExportPresetText({Preset("Good", Defaults())});
    std::string missing = good;
    const size_t at = missing.find("FUNC_AUX_MODE");
    missing.erase(at, missing.find('\n', at) - at + 1);
    TPresetImport result = ImportPresetText(missing);
    EXPECT_TRUE(result.Presets.empty());
    ASSERT_FALSE(result.Errors.empty());
    EXPECT_EQ(result.Errors[0].Setting, "FUNC_AUX_MODE");

    // The text ends inside the last section, so the added line belongs to it. "0" is an older
    // wording of code 0 that import still reads, so the repetition is what is wrong with the line,
    // not its value.
    const std::string twice = good + "FUNC_AUX_MODE = 0 ; code 0\n";
    result = ImportPresetText(twice);
    EXPECT_TRUE(result.Presets.empty());
    ASSERT_FALSE(result.Errors.empty());
    EXPECT_EQ(result.Errors[0].Setting, "FUNC_AUX_MODE");
    // The repeated line is the last one.
    EXPECT_EQ(result.Errors[0].Line, static_cast<size_t>(std::count(twice.begin(), twice.end(), '\n')));
}

TEST(PresetText, SettingsOutsideASectionAndBadSectionsAreErrors)
{
    const TPresetImport outside = ImportPresetText("FUNC_AUX_MODE = 0 ; code 0\n");
    ASSERT_EQ(outside.Errors.size(), 1u);
    EXPECT_EQ(outside.Errors[0].Line, 1u);
    const TPresetImport section = ImportPresetText("; presets\n[preset Name]\n");
    ASSERT_EQ(section.Errors.size(), 1u);
    EXPECT_EQ(section.Errors[0].Line, 2u);
}

// Byte lines added after the last reserved slot, and what the preset keeps.
struct TByteLinesCase {
    const char* Title;
    std::vector<std::string> Lines;
    bool Ok;
    std::map<uint32_t, uint8_t> Kept;
};

// A zero byte is read but not kept, so a repeat cannot be noticed from the kept bytes alone. The
// last two rows require it to be refused all the same, whether the second value is zero or not.
const TByteLinesCase ByteLinesCases[] = {
    {"a byte", {"byte.300 = 0x5a"}, true, {{300, 0x5a}}},
    // What the stored preset holds without the line: a preset that kept it
    // would not be the one its export reads back.
    {"a zero byte", {"byte.300 = 0x00"}, true, {}},
    {"a zero byte beside another", {"byte.300 = 0x00", "byte.301 = 0x07"}, true, {{301, 0x07}}},
    {"a zero byte given twice", {"byte.300 = 0x00", "byte.300 = 0x00"}, false, {}},
    {"a zero byte, then the byte", {"byte.300 = 0x00", "byte.300 = 0x01"}, false, {}},
};

TEST(PresetText, ByteLinesKeepWhatIsNotZeroAndExportAsRead)
{
    const std::string good = ExportPresetText({Preset("Bytes", Defaults())});
    for (const TByteLinesCase& c : ByteLinesCases) {
        SCOPED_TRACE(c.Title);
        std::string text = good;
        // Added puts each line directly below reserved.49, above those added before it. Going
        // backwards therefore leaves the lines in table order: byte.301 goes in first and byte.300
        // then lands above it.
        for (auto line = c.Lines.rbegin(); line != c.Lines.rend(); ++line)
            text = Added(text, "reserved.49 =", *line);
        const TPresetImport result = ImportPresetText(text);
        ASSERT_EQ(result.Ok(), c.Ok) << AllErrors(result);
        if (!c.Ok) {
            EXPECT_TRUE(result.Presets.empty());
            continue;
        }
        ASSERT_EQ(result.Presets.size(), 1u);
        EXPECT_EQ(result.Presets[0].OtherBytes, c.Kept);
        const TPresetImport again = ImportPresetText(ExportPresetText(result.Presets));
        ASSERT_TRUE(again.Ok()) << AllErrors(again);
        EXPECT_TRUE(again.Presets == result.Presets);
    }
}

TEST(PresetText, WindowsLineEndsAndAByteOrderMarkAreRead)
{
    const TPresetText preset = Preset("Edited elsewhere", ReservedSet());
    std::string text = "\xef\xbb\xbf";
    for (char c : ExportPresetText({preset}))
        text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const TPresetImport back = ImportPresetText(text);
    ASSERT_TRUE(back.Ok()) << AllErrors(back);
    ASSERT_EQ(back.Presets.size(), 1u);
    EXPECT_TRUE(back.Presets[0] == preset);
}

} // namespace

namespace {

// A file that is no preset text, or a text cut off, brings back nothing,
// whatever good presets come before the fault.
TEST(PresetText, BadFilesImportNothing)
{
    // In the cases cut from this text the first preset stays whole, so an empty result shows that
    // good sections before a fault are dropped too.
    const std::string good = ExportPresetText({Preset("First", Defaults()), Preset("Second", AllTop(1))});
    const size_t second = good.find("[preset \"Second\"]");
    const size_t lineInSecond = good.find("FUNC_AUX_MODE", second);
    const QByteArray binary = BinaryBytes(4096);
    // The length is passed because the bytes include zeros, at which a plain C string would end.
    const std::string binaryText(binary.constData(), static_cast<size_t>(binary.size()));
    // Keeping 8 characters of the line leaves "FUNC_AUX". The 50 MB case holds no newline, so its
    // filler is a single line of 52,428,800 bytes.
    const struct {
        const char* Title;
        std::string Text;
    } cases[] = {
        {"cut in the middle of a line", good.substr(0, lineInSecond + 8)},
        {"cut after a value, before its code", good.substr(0, good.find(" ; code", lineInSecond))},
        {"cut after a section header", good.substr(0, good.find('\n', second) + 1)},
        {"binary", binaryText},
        {"good presets, then binary", good + binaryText},
        {"good presets, then 50 MB of binary", good + std::string(50 * 1024 * 1024, '\x01')},
        {"zeros in a line", good.substr(0, lineInSecond) + std::string(3, '\0') + good.substr(lineInSecond)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        const TPresetImport result = ImportPresetText(c.Text);
        EXPECT_FALSE(result.Ok());
        EXPECT_TRUE(result.Presets.empty());
    }
}

} // namespace
