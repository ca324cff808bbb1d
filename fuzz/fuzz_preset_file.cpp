// The preset file reader fed any file.
//
// Holds: a file it refuses is left as it was; a file it accepts writes back
// byte-identical (a removal that removes nothing, a save undone by its
// removal, its presets exported as text and imported over themselves), with
// no backup or new file left beside it; the lists agree with the records and
// every listed preset loads; a record's text that imports gives back the
// record byte for byte.

#include "FuzzSupport.h"

#include "app/PresetRecordText.h"
#include "app/PresetStore.h"
#include "common/Windows1252.h"

#include <QFile>

#include <set>
#include <string>
#include <vector>

namespace {

// The device types of the records (from the file's bytes), so the lists can
// be asked for each.
std::set<int32_t> DeviceTypes(const std::string& Content)
{
    std::set<int32_t> types = {-1, 33, 34};
    for (size_t at = 0; at + TPresetRecord::Size <= Content.size(); at += TPresetRecord::Size)
        types.insert(TPresetRecord::FromBytes(reinterpret_cast<const uint8_t*>(Content.data() + at)).DeviceType);
    return types;
}

bool Exists(const std::string& Path) { return QFile::exists(QString::fromStdString(Path)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string content(reinterpret_cast<const char*>(Data), Size);
    const std::string path = FuzzTempDir() + "/Presets.qr";
    WriteWholeFile(path, content);
    TPresetStore store(path);

    bool accepted = true;
    try {
        store.List(34);
    } catch (const EPresetFileError&) {
        accepted = false;
    }
    FUZZ_CHECK(accepted == (Size % TPresetRecord::Size == 0), "whole records, and only those, are read");
    if (!accepted) {
        try {
            store.Remove("Anything");
            FUZZ_CHECK(false, "a file that cannot be read is not rewritten");
        } catch (const EPresetFileError&) {
        }
        FUZZ_CHECK(ReadWholeFile(path) == content, "a refused file is left as it was");
        FUZZ_CHECK(!Exists(store.BackupFileName()) && !Exists(store.TempFileName()), "nothing is left beside it");
        return 0;
    }

    // The lists agree with the records, and each listed preset loads.
    for (const int32_t type : DeviceTypes(content)) {
        const std::vector<std::string> listed = store.List(type);
        for (const std::string& name : listed) {
            std::array<uint8_t, TPresetRecord::SetupSize> setup{};
            FUZZ_CHECK(store.Load(type, name, setup), name.c_str());
        }
        // What the operator may pick loads, whether typed or untyped.
        for (const TPresetEntry& entry : store.ListWithUntyped(type)) {
            std::array<uint8_t, TPresetRecord::SetupSize> setup{};
            FUZZ_CHECK(store.Load(type, entry.Name, setup), entry.Name.c_str());
        }
    }
    std::set<std::string> names1252;
    for (size_t at = 0; at < Size; at += TPresetRecord::Size)
        names1252.insert(TPresetRecord::FromBytes(Data + at).Name);

    // A name no record has: removing it rewrites the file unchanged.
    std::string fresh = "Fuzz";
    while (names1252.count(fresh))
        fresh += "z";
    store.Remove(fresh);
    FUZZ_CHECK(ReadWholeFile(path) == content, "a file the reader accepts writes back byte-identical");
    FUZZ_CHECK(!Exists(store.BackupFileName()) && !Exists(store.TempFileName()), "no backup or new file is left");

    // Exported as text and imported again over the file: the same records,
    // in the same order. A text that does not import (setup codes outside
    // the editor's ranges, a name twice for one type) changes nothing.
    std::vector<TPresetRecord> records;
    for (size_t at = 0; at < Size; at += TPresetRecord::Size)
        records.push_back(TPresetRecord::FromBytes(Data + at));
    const TPresetRecordImport back = PresetRecordsOfText(PresetRecordsText(records));
    if (back.Ok()) {
        FUZZ_CHECK(back.Records.size() == records.size(), "every record comes back from its text");
        for (size_t i = 0; i < records.size(); ++i)
            FUZZ_CHECK(back.Records[i].Raw == records[i].Raw, "a record comes back from its text byte for byte");
        store.Import(back.Records);
        FUZZ_CHECK(ReadWholeFile(path) == content, "presets imported over themselves leave the file byte-identical");
    }

    // Saved, then removed: the file as it was.
    std::array<uint8_t, TPresetRecord::SetupSize> setup{};
    for (size_t i = 0; i < setup.size(); ++i)
        setup[i] = static_cast<uint8_t>(i);
    store.Save(fresh, 34, setup);
    std::array<uint8_t, TPresetRecord::SetupSize> loaded{};
    FUZZ_CHECK(store.Load(34, fresh, loaded) && loaded == setup, "a saved preset loads as saved");
    FUZZ_CHECK(ReadWholeFile(path).size() == Size + TPresetRecord::Size, "a save adds one record");
    store.Remove(fresh);
    FUZZ_CHECK(ReadWholeFile(path) == content, "a save undone by its removal leaves the file byte-identical");
    FUZZ_CHECK(!Exists(store.BackupFileName()) && !Exists(store.TempFileName()), "no backup or new file is left");
    return 0;
}
