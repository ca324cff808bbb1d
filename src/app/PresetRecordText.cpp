/*
 * Turns stored presets into editable text and back, and reads and writes the file that carries the
 * text. On export each record becomes a TPresetText for ExportPresetText; on import
 * ImportPresetText hands each parsed preset to a callback, which checks it through PresetRecordOf
 * and gathers the records. Record names are Windows-1252, while names in the text and those passed
 * to or from NamesIn and Without are UTF-8. Errors accumulate rather than stop the import, but a
 * single one leaves no records.
 */
#include "app/PresetRecordText.h"

#include "common/Windows1252.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // What remains is the padding after the name and the reserved block. The padding depends on
    // the name: with a 5-byte name it starts at NameOffset + 5.
    return {};
}

} // namespace

TPresetText PresetTextOf(const TPresetRecord& Record)
{
    TPresetText text;
    text.Name = Windows1252ToUtf8(Record.Name);
    text.DeviceType = Record.DeviceType;
    text.Setup = Record.Setup;
    // Zero bytes are left out because TPresetRecord::Make clears the whole record first, so they
    // come back by themselves.
    for (size_t at = P::NameOffset + Record.Name.size(); at < P::DeviceTypeOffset; ++at)
        if (Record.Raw[at] != 0)
            text.OtherBytes[static_cast<uint32_t>(at)] = Record.Raw[at];
    return text;
}

// Errors is added to, never cleared, so success is judged by whether it grew. Record is untouched
// on failure.
bool PresetRecordOf(const TPresetText& Preset, TPresetRecord& Record, std::vector<TPresetTextError>& Errors)
{
    const size_t before = Errors.size();
    std::string name;
    // Judged as a stored name, not a typed one: control characters pass, so that a preset already
    // holding them can be exported and imported again. The length is checked here because Make
    // would silently cut a 256-byte name to 255.
    if (const std::string fault = PresetNameFault(Preset.Name, TPresetNameSource::Stored); !fault.empty())
        Errors.push_back({Preset.Line, PresetTitle(Preset), "the name " + fault});
    else if (Utf8ToWindows1252(Preset.Name, name) && name.size() > P::MaxNameLength)
        Errors.push_back({Preset.Line, PresetTitle(Preset),
            "the name is " + std::to_string(name.size()) + " bytes long; the preset file holds at most " +
                std::to_string(P::MaxNameLength)});
    // After a name fault, name is still empty, so bytes that would fall inside the name are not
    // reported in this pass.
    for (const auto& [offset, byte] : Preset.OtherBytes) {
        const std::string taken = TakenBy(offset, name.size());
        if (taken.empty())
            continue;
        const auto line = Preset.ByteLines.find(offset);
        // The text for an offset past the record starts with "no " and stands alone; the others
        // are field names and need the sentence around them.
        Errors.push_back({line == Preset.ByteLines.end() ? Preset.Line : line->second, "byte." + std::to_string(offset),
            taken.rfind("no ", 0) == 0 ? taken : "lies in " + taken + ", which the text gives elsewhere"});
    }
    if (Errors.size() != before)
        return false;
    Record = P::Make(name, Preset.DeviceType, Preset.Setup);
    // These bytes go in after Make, which would clear them; the checks above keep them off the
    // fields Make has written.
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
    // Keyed by the stored bytes and the device type, so one name may appear once for each type.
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

// Device types are ignored on purpose: TPresetStore::Import drops every stored record of an
// imported name, whatever its type.
std::vector<std::string> TPresetRecordImport::NamesIn(const std::vector<TPresetRecord>& Existing) const
{
    std::set<std::string> stored;
    for (const TPresetRecord& r : Existing)
        stored.insert(r.Name);
    std::vector<std::string> names;
    std::set<std::string> listed;
    for (const TPresetRecord& r : Records)
        if (stored.count(r.Name) && listed.insert(r.Name).second)
            names.push_back(Windows1252ToUtf8(r.Name));
    return names;
}

// Takes names as NamesIn returns them, and leaves out the records of such a name for all device
// types.
std::vector<TPresetRecord> TPresetRecordImport::Without(const std::vector<std::string>& Names) const
{
    const std::set<std::string> left(Names.begin(), Names.end());
    std::vector<TPresetRecord> kept;
    for (const TPresetRecord& r : Records)
        if (!left.count(Windows1252ToUtf8(r.Name)))
            kept.push_back(r);
    return kept;
}

TChosenFileWrite SavePresetText(const std::string& FileName, const std::string& Text, const std::vector<TOwnFile>& Own)
{
    TChosenFileWrite result = WriteChosenFile(FileName, Text, Own);
    // Only a failed write gets the file name put in front; messages of other outcomes pass through
    // unchanged.
    if (result.Outcome == TChosenFileWrite::Failed)
        result.Message = "Cannot write \"" + FileName + "\": " + result.Message;
    return result;
}

// Text is assigned only on success, so a failed load leaves the caller's content alone.
std::string LoadPresetText(const std::string& FileName, std::string& Text, size_t Limit)
{
    const auto cannot = [&FileName](int Error) {
        return "Cannot read \"" + FileName + "\": " + std::strerror(Error);
    };
    const auto tooLarge = [&](const std::string& Size) {
        return "\"" + FileName + "\" is too large for a preset text: " + Size + "; the limit is " +
            std::to_string(Limit) + " bytes. Nothing was imported.";
    };
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return cannot(errno);
    // Closes the file on each return below. The returned message is built before this runs, so
    // close cannot disturb the errno it reports.
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return cannot(errno);
    // Opening a directory for reading succeeds, so it has to be turned away here.
    if (S_ISDIR(st.st_mode))
        return cannot(EISDIR);
    // A regular file says its size: one too large is refused unread, and one
    // that fits is read into room made once (with a read's room to spare, so
    // that the read that finds the end moves nothing).
    constexpr size_t Chunk = 64 * 1024;
    std::string text;
    if (S_ISREG(st.st_mode)) {
        if (static_cast<unsigned long long>(st.st_size) > Limit)
            return tooLarge(std::to_string(st.st_size) + " bytes");
        text.reserve(std::min(static_cast<size_t>(st.st_size) + Chunk, Limit + 1));
    }
    // Whatever it claims, no more than one byte past the limit is read.
    for (;;) {
        // At least 1, because the loop goes on only while the text is within Limit; a read of 0
        // bytes therefore means the end. With a Limit of 10 the first read asks for 11: getting 11
        // refuses the text, getting 10 leads to a read of 1 that finds the end.
        const size_t want = std::min(Chunk, Limit + 1 - text.size());
        const size_t at = text.size();
        text.resize(at + want);
        const ssize_t got = ::read(fd, &text[at], want);
        if (got < 0 && errno == EINTR) {
            // Takes back the room just added, or its zero bytes would count as text.
            text.resize(at);
            continue;
        }
        if (got < 0)
            return cannot(errno);
        // A pipe may deliver less than was asked for; the text shrinks to what arrived.
        text.resize(at + static_cast<size_t>(got));
        if (got == 0)
            break;
        if (text.size() > Limit)
            return tooLarge("reading stopped at " + std::to_string(text.size()) + " bytes");
    }
    Text = std::move(text);
    return {};
}
