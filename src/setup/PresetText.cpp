#include "setup/PresetText.h"

#include "common/Common.h"
#include "setup/KalvexProSetupCodes.h"
#include "setup/KalvexProVerify.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>

namespace {

using R = TKalvexProSetupRecord;

const char* const FileComment =
    "; Quarnel presets: the code after \"; code\" is what is imported; the value\n"
    "; before it must be the code's value in units\n";
const char* const UnitsBasis = "record prescaler";
const char* const CodeMark = " ; code ";
const char* const ReservedPrefix = "reserved.";
const char* const BytePrefix = "byte.";

constexpr size_t ReservedSlots[] = {25, 43, 44, 45, 46, 47, 48, 49};

// Far above any line an export writes (a section line with the longest name
// all in \xHH is about 1 KB); a longer one is refused before it is copied.
constexpr size_t MaxLineLength = 4096;

std::string Trim(const std::string& Text)
{
    const size_t first = Text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const size_t last = Text.find_last_not_of(" \t\r");
    return Text.substr(first, last - first + 1);
}

// A whole unsigned decimal number, else none.
std::optional<uint64_t> ParseUnsigned(const std::string& Text, int Base = 10)
{
    if (Text.empty() || Text.size() > 12)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : Text) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : (Base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
            ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
            : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * static_cast<uint64_t>(Base) + static_cast<uint64_t>(digit);
    }
    return value;
}

std::optional<uint32_t> ParseCode(const std::string& Text)
{
    const std::optional<uint64_t> value = ParseUnsigned(Text);
    if (!value || *value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

std::optional<int32_t> ParseType(const std::string& Text)
{
    const bool negative = !Text.empty() && Text[0] == '-';
    const std::optional<uint64_t> value = ParseUnsigned(negative ? Text.substr(1) : Text);
    if (!value || *value > (negative ? uint64_t{1} << 31 : INT32_MAX))
        return std::nullopt;
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(*value)) : static_cast<int32_t>(*value);
}

// The name between quotes: a quote or a backslash after a backslash, and
// every control character (C1 too, which a terminal may act on) and every
// byte that is no UTF-8 as \xHH, so that the text shows no control code and
// brings the name back byte for byte.
std::string QuoteName(const std::string& Name)
{
    std::string quoted;
    for (char c : Name) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return "\"" + EscapeControls(quoted) + "\"";
}

// The name of a section line `[preset "NAME"]`, else none.
std::optional<std::string> SectionName(const std::string& Line)
{
    const std::string head = "[preset \"";
    if (Line.compare(0, head.size(), head) != 0 || Line.size() < head.size() + 2 || Line.substr(Line.size() - 2) != "\"]")
        return std::nullopt;
    const std::string body = Line.substr(head.size(), Line.size() - head.size() - 2);
    std::string name;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '"')
            return std::nullopt;
        if (body[i] != '\\') {
            name += body[i];
            continue;
        }
        if (i + 1 >= body.size())
            return std::nullopt;
        const char next = body[++i];
        if (next == '"' || next == '\\') {
            name += next;
        } else if (next == 'x' && i + 2 < body.size()) {
            const std::optional<uint64_t> byte = ParseUnsigned(body.substr(i + 1, 2), 16);
            if (!byte)
                return std::nullopt;
            name += static_cast<char>(*byte);
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return name;
}

const TKalvexProSetting* SettingNamed(const std::string& Name)
{
    for (const TKalvexProSetting& setting : KalvexProSettings)
        if (Name == setting.Name)
            return &setting;
    return nullptr;
}

// A preset while its section is read: each key with the line that gave it.
struct TSection {
    size_t Line = 0;
    TPresetText Preset;
    R Record;
    size_t TypeLine = 0;
    size_t UnitsLine = 0;
    std::map<size_t, size_t> SettingLines;     // slot -> line
    std::map<size_t, std::string> ShownValues; // slot -> value in units as written, for good codes only
    std::map<size_t, size_t> ReservedLines;
    std::map<uint32_t, size_t> ByteLines;
    // The errors of its lines that named no key it knows (a key mistyped,
    // a line without "="): the settings missing are most likely those.
    std::vector<size_t> Unnamed;
};

class TReader {
public:
    explicit TReader(const TPresetCheck& Check) : Check(Check) {}
    TPresetImport Read(const std::string& Text);

private:
    void Error(size_t Line, const std::string& Setting, const std::string& Message)
    {
        Result.Errors.push_back({Line, Setting, Message});
    }
    void Key(size_t Line, const std::string& Key, const std::string& Value);
    void SettingKey(size_t Line, const TKalvexProSetting& Setting, const std::string& Value);
    void Finish();

    const TPresetCheck& Check;
    std::optional<TSection> Current;
    TPresetImport Result;
};

void TReader::SettingKey(size_t Line, const TKalvexProSetting& Setting, const std::string& Value)
{
    TSection& s = *Current;
    if (s.SettingLines.count(Setting.Slot)) {
        Error(Line, Setting.Name, "given twice (first on line " + std::to_string(s.SettingLines[Setting.Slot]) + ")");
        return;
    }
    s.SettingLines[Setting.Slot] = Line;
    const size_t mark = Value.rfind(Trim(CodeMark));
    if (mark == std::string::npos) {
        Error(Line, Setting.Name, "no \"; code\" after the value");
        return;
    }
    const std::optional<uint32_t> code = ParseCode(Trim(Value.substr(mark + Trim(CodeMark).size())));
    if (!code) {
        Error(Line, Setting.Name, "the code is no whole number");
        return;
    }
    const uint32_t top = TopSettingCode(Setting);
    if (*code > top) {
        Error(Line, Setting.Name, "code " + std::to_string(*code) + " is out of range (0 to " + std::to_string(top) + ")");
        return;
    }
    s.ShownValues[Setting.Slot] = Trim(Value.substr(0, mark));
    s.Record.*Setting.Field = *code;
}

void TReader::Key(size_t Line, const std::string& Key, const std::string& Value)
{
    TSection& s = *Current;
    if (const TKalvexProSetting* setting = SettingNamed(Key)) {
        SettingKey(Line, *setting, Value);
    } else if (Key == "type") {
        const std::optional<int32_t> type = ParseType(Value);
        if (s.TypeLine)
            Error(Line, Key, "given twice");
        else if (!type)
            Error(Line, Key, "no device type");
        else
            s.Preset.DeviceType = *type;
        s.TypeLine = Line;
    } else if (Key == "units") {
        if (Value != UnitsBasis)
            Error(Line, Key, "unknown basis \"" + Value + "\" (only \"" + UnitsBasis + "\")");
        s.UnitsLine = Line;
    } else if (Key.compare(0, std::string(ReservedPrefix).size(), ReservedPrefix) == 0) {
        const std::optional<uint64_t> slot = ParseUnsigned(Key.substr(std::string(ReservedPrefix).size()));
        const std::optional<uint32_t> code = ParseCode(Value);
        bool reserved = false;
        for (size_t r : ReservedSlots)
            reserved = reserved || (slot && *slot == r);
        if (!reserved)
            Error(Line, Key, "no reserved slot");
        else if (s.ReservedLines.count(*slot))
            Error(Line, Key, "given twice");
        else {
            s.ReservedLines[*slot] = Line;
            if (code)
                s.Record.SetSlot(*slot, *code);
            else
                Error(Line, Key, "the code is no whole number");
        }
    } else if (Key.compare(0, std::string(BytePrefix).size(), BytePrefix) == 0) {
        const std::optional<uint64_t> offset = ParseUnsigned(Key.substr(std::string(BytePrefix).size()));
        const bool hex = Value.size() == 4 && Value.compare(0, 2, "0x") == 0;
        const std::optional<uint64_t> byte = hex ? ParseUnsigned(Value.substr(2), 16) : std::nullopt;
        if (!offset || *offset >= PresetTextStoredSize)
            Error(Line, Key, "no byte of a stored preset");
        else if (s.Preset.ByteLines.count(static_cast<uint32_t>(*offset)))
            Error(Line, Key, "given twice");
        else if (!byte)
            Error(Line, Key, "the byte is not 0x followed by two hex digits");
        else {
            // A zero is what the stored preset holds without the line: kept,
            // it would make the preset differ from its own export.
            const auto value = static_cast<uint8_t>(byte.value_or(0));
            if (value != 0)
                s.Preset.OtherBytes[static_cast<uint32_t>(*offset)] = value;
            s.Preset.ByteLines[static_cast<uint32_t>(*offset)] = Line;
        }
    } else {
        s.Unnamed.push_back(Result.Errors.size());
        Error(Line, Key, "unknown setting");
    }
}

void TReader::Finish()
{
    if (!Current)
        return;
    TSection& s = *Current;
    const std::string name = "preset \"" + s.Preset.Name + "\"";
    if (!s.TypeLine)
        Error(s.Line, name, "no device type");
    if (!s.UnitsLine)
        Error(s.Line, name, "no units basis");
    std::vector<std::string> missing;
    for (const TKalvexProSetting& setting : KalvexProSettings)
        if (!s.SettingLines.count(setting.Slot))
            missing.push_back(setting.Name);
    for (size_t slot : ReservedSlots)
        if (!s.ReservedLines.count(slot))
            missing.push_back(ReservedPrefix + std::to_string(slot));
    // A mistyped key is one fault, not also that of the key it was meant
    // to be: the first such line names what is missing.
    if (!s.Unnamed.empty() && !missing.empty()) {
        constexpr size_t Named = 3; // a section of rubbish lacks them all
        std::string names;
        for (size_t i = 0; i < std::min(missing.size(), Named); ++i)
            names += (names.empty() ? "" : ", ") + missing[i];
        if (missing.size() > Named)
            names += " and " + std::to_string(missing.size() - Named) + " more";
        Result.Errors[s.Unnamed.front()].Message += " (" + name + " lacks " + names + ")";
    } else {
        for (const std::string& m : missing)
            Error(s.Line, m, "missing from " + name);
    }
    // The values in units follow from the whole record (the voltages from its
    // prescaler), so they are checked once every code is in; without a good
    // prescaler every voltage would be reported for a fault of one line.
    // A text exported before settings were shown as the editor shows them
    // gives the catalogue's values ("0.0 %" for OFF): those are still the code's.
    const bool prescalerRead = s.ShownValues.count(SettingNamed("FUNC_VOLTAGE_PRESCALER")->Slot) != 0;
    if (prescalerRead) {
        const std::vector<TSettingShown> shown = ShowSettings(s.Record);
        const std::vector<std::string> before = CatalogueSettingValues(s.Record);
        for (size_t i = 0; i < shown.size(); ++i) {
            const TKalvexProSetting* setting = SettingNamed(shown[i].Name);
            const auto written = s.ShownValues.find(setting->Slot);
            if (written != s.ShownValues.end() && written->second != shown[i].Value && written->second != before[i])
                Error(s.SettingLines[setting->Slot], shown[i].Name,
                    "the value \"" + written->second + "\" is not code " + std::to_string(shown[i].Code) + "'s \"" +
                        shown[i].Value + "\"");
        }
    }
    s.Preset.Setup = s.Record.ToBytes();
    if (Check)
        Check(s.Preset, Result.Errors);
    Result.Presets.push_back(s.Preset);
    Current.reset();
}

TPresetImport TReader::Read(const std::string& Text)
{
    // A byte order mark, as some editors write one, is no part of the first line.
    const std::string bom = "\xef\xbb\xbf";
    // Lines are taken from the text where it lies: a text may be hundreds
    // of megabytes, and no second copy of it is made.
    size_t at = Text.compare(0, bom.size(), bom) == 0 ? bom.size() : 0;
    size_t number = 0;
    while (at < Text.size()) {
        ++number;
        const size_t end = std::min(Text.find('\n', at), Text.size());
        std::string_view view(Text.data() + at, end - at);
        at = end + 1;
        const size_t first = view.find_first_not_of(" \t\r");
        view = first == std::string_view::npos ? std::string_view() : view.substr(first);
        view = view.substr(0, view.find_last_not_of(" \t\r") + 1);
        if (view.empty() || view[0] == ';' || view[0] == '#')
            continue;
        if (view.size() > MaxLineLength) {
            Error(number, "", "a line of " + std::to_string(view.size()) + " characters; a preset text has none longer than " +
                    std::to_string(MaxLineLength));
            continue;
        }
        const std::string line(view);
        if (line[0] == '[') {
            Finish();
            const std::optional<std::string> name = SectionName(line);
            if (!name) {
                Error(number, "", "not a section [preset \"NAME\"]");
                continue;
            }
            // Only the \xHH form carries a control character: one written
            // raw comes from no export and would reach a terminal as it is.
            if (const std::string control = FirstControlCharacter(line); !control.empty())
                Error(number, "preset \"" + *name + "\"",
                    "the name holds a raw control character (" + control + "); a preset text writes it as " + control);
            Current = TSection{};
            Current->Line = number;
            Current->Preset.Line = number;
            Current->Preset.Name = *name;
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            if (Current)
                Current->Unnamed.push_back(Result.Errors.size());
            Error(number, "", "no \"KEY = VALUE\"");
            continue;
        }
        const std::string key = Trim(line.substr(0, equals));
        if (!Current) {
            Error(number, key, "outside a [preset \"NAME\"] section");
            continue;
        }
        Key(number, key, Trim(line.substr(equals + 1)));
    }
    Finish();
    if (!Result.Ok())
        Result.Presets.clear();
    return std::move(Result);
}

} // namespace

std::string TPresetTextError::Text() const
{
    std::string text = "line " + std::to_string(Line) + ": ";
    if (!Setting.empty())
        text += Setting + ": ";
    return text + Message;
}

std::string ExportPresetText(const std::vector<TPresetText>& Presets)
{
    std::string text = FileComment;
    for (const TPresetText& preset : Presets) {
        const R record = R::FromBytes(preset.Setup);
        text += "\n[preset " + QuoteName(preset.Name) + "]\n";
        text += "type = " + std::to_string(preset.DeviceType) + "\n";
        text += std::string("units = ") + UnitsBasis + "\n";
        for (const TSettingShown& shown : ShowSettings(record))
            text += shown.Name + " = " + shown.Value + CodeMark + std::to_string(shown.Code) + "\n";
        for (size_t slot : ReservedSlots)
            text += ReservedPrefix + std::to_string(slot) + " = " + std::to_string(record.Slot(slot)) + "\n";
        for (const auto& [offset, byte] : preset.OtherBytes) {
            if (byte == 0)
                continue;
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x", byte);
            text += BytePrefix + std::to_string(offset) + " = " + hex + "\n";
        }
    }
    return text;
}

TPresetImport ImportPresetText(const std::string& Text, const TPresetCheck& Check)
{
    return TReader(Check).Read(Text);
}
