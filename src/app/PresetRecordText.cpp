#include "app/PresetRecordText.h"

#include "common/Windows1252.h"

#include <QFile>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace {

using P = TPresetRecord;

std::string PresetTitle(const TPresetText& Preset) { return "preset \"" + Preset.Name + "\""; }

// The part of the stored preset that Offset lies in, when the text may not
// carry it as a byte.N line; empty when it may.
std::string TakenBy(uint32_t Offset, size_t NameLength)
{
    if (Offset == 0)
        return "the name's length";
    if (Offset < P::NameOffset + NameLength)
        return "the name";
    if (Offset >= P::DeviceTypeOffset && Offset < P::SetupOffset)
        return "the device type";
    if (Offset >= P::SetupOffset && Offset < P::Size)
        return "the setup";
    if (Offset >= P::Size)
        return "no byte of a stored preset";
    return {};
}

} // namespace

TPresetText PresetTextOf(const TPresetRecord& Record)
{
    TPresetText text;
    text.Name = Windows1252ToUtf8(Record.Name);
    text.DeviceType = Record.DeviceType;
    text.Setup = Record.Setup;
    for (size_t at = P::NameOffset + Record.Name.size(); at < P::DeviceTypeOffset; ++at)
        if (Record.Raw[at] != 0)
            text.OtherBytes[static_cast<uint32_t>(at)] = Record.Raw[at];
    return text;
}

bool PresetRecordOf(const TPresetText& Preset, TPresetRecord& Record, std::vector<TPresetTextError>& Errors)
{
    const size_t before = Errors.size();
    std::string name;
    if (const std::string fault = PresetNameFault(Preset.Name, TPresetNameSource::Stored); !fault.empty())
        Errors.push_back({Preset.Line, PresetTitle(Preset), "the name " + fault});
    else if (Utf8ToWindows1252(Preset.Name, name) && name.size() > P::MaxNameLength)
        Errors.push_back({Preset.Line, PresetTitle(Preset),
            "the name is " + std::to_string(name.size()) + " bytes long; the preset file holds at most " +
                std::to_string(P::MaxNameLength)});
    for (const auto& [offset, byte] : Preset.OtherBytes) {
        const std::string taken = TakenBy(offset, name.size());
        if (taken.empty())
            continue;
        const auto line = Preset.ByteLines.find(offset);
        Errors.push_back({line == Preset.ByteLines.end() ? Preset.Line : line->second, "byte." + std::to_string(offset),
            taken.rfind("no ", 0) == 0 ? taken : "lies in " + taken + ", which the text gives elsewhere"});
    }
    if (Errors.size() != before)
        return false;
    Record = P::Make(name, Preset.DeviceType, Preset.Setup);
    for (const auto& [offset, byte] : Preset.OtherBytes)
        Record.Raw[offset] = byte;
    Record = P::FromBytes(Record.Raw.data());
    return true;
}

std::string PresetRecordsText(const std::vector<TPresetRecord>& Records)
{
    std::vector<TPresetText> presets;
    for (const TPresetRecord& r : Records)
        presets.push_back(PresetTextOf(r));
    return ExportPresetText(presets);
}

TPresetRecordImport PresetRecordsOfText(const std::string& Text)
{
    TPresetRecordImport result;
    std::map<std::pair<std::string, int32_t>, size_t> seen; // name and type -> section line
    const auto store = [&](const TPresetText& Preset, std::vector<TPresetTextError>& Errors) {
        TPresetRecord record;
        if (!PresetRecordOf(Preset, record, Errors))
            return;
        const auto [first, added] = seen.emplace(std::make_pair(record.Name, record.DeviceType), Preset.Line);
        if (!added) {
            Errors.push_back({Preset.Line, PresetTitle(Preset),
                "given twice for device type " + std::to_string(record.DeviceType) + " (first on line " +
                    std::to_string(first->second) + ")"});
            return;
        }
        result.Records.push_back(record);
    };
    result.Errors = ImportPresetText(Text, store).Errors;
    // In the order the operator reads the text.
    std::stable_sort(result.Errors.begin(), result.Errors.end(),
        [](const TPresetTextError& A, const TPresetTextError& B) { return A.Line < B.Line; });
    if (!result.Ok())
        result.Records.clear();
    return result;
}

std::vector<std::string> TPresetRecordImport::NamesIn(const std::vector<TPresetRecord>& Existing) const
{
    std::set<std::string> stored;
    for (const TPresetRecord& r : Existing)
        stored.insert(r.Name);
    std::vector<std::string> names;
    for (const TPresetRecord& r : Records) {
        const std::string name = Windows1252ToUtf8(r.Name);
        if (stored.count(r.Name) && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

std::vector<TPresetRecord> TPresetRecordImport::Without(const std::vector<std::string>& Names) const
{
    std::vector<TPresetRecord> kept;
    for (const TPresetRecord& r : Records)
        if (std::find(Names.begin(), Names.end(), Windows1252ToUtf8(r.Name)) == Names.end())
            kept.push_back(r);
    return kept;
}

TChosenFileWrite SavePresetText(const std::string& FileName, const std::string& Text, const std::vector<TOwnFile>& Own)
{
    TChosenFileWrite result = WriteChosenFile(FileName, Text, Own);
    if (result.Outcome == TChosenFileWrite::Failed)
        result.Message = "Cannot write \"" + FileName + "\": " + result.Message;
    return result;
}

std::string LoadPresetText(const std::string& FileName, std::string& Text)
{
    QFile file(QString::fromStdString(FileName));
    if (!file.open(QIODevice::ReadOnly))
        return "Cannot read \"" + FileName + "\": " + file.errorString().toStdString();
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return "Cannot read \"" + FileName + "\": " + file.errorString().toStdString();
    Text = content.toStdString();
    return {};
}
