// The preset text importer fed any text, as presets and as the stored
// records the store takes.
//
// Holds: a text with errors imports nothing; an accepted text exports and
// imports again to the same presets, and that export is the export of what
// it imports (text, presets, text: a fixed point); the same for the records,
// which come back byte for byte.

#include "FuzzSupport.h"

#include "app/PresetRecordText.h"
#include "setup/PresetText.h"

#include <string>

namespace {

bool SameRecords(const std::vector<TPresetRecord>& A, const std::vector<TPresetRecord>& B)
{
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (A[i].Raw != B[i].Raw || A[i].Name != B[i].Name || A[i].DeviceType != B[i].DeviceType ||
            A[i].Setup != B[i].Setup)
            return false;
    return true;
}

void CheckPresets(const std::string& Text)
{
    const TPresetImport first = ImportPresetText(Text);
    if (!first.Ok()) {
        FUZZ_CHECK(first.Presets.empty(), "a text with errors imports nothing");
        for (const TPresetTextError& e : first.Errors)
            FUZZ_CHECK(!e.Message.empty() && !e.Text().empty(), "every error says what is wrong");
        return;
    }
    for (const TPresetText& p : first.Presets)
        for (const auto& [offset, value] : p.OtherBytes)
            FUZZ_CHECK(offset < PresetTextStoredSize && value != 0, "other bytes lie in the preset and are not zero");

    const std::string exported = ExportPresetText(first.Presets);
    const TPresetImport second = ImportPresetText(exported);
    FUZZ_CHECK(second.Ok(), "an export imports without errors");
    FUZZ_CHECK(second.Presets == first.Presets, "an accepted text exports and imports to the same presets");
    FUZZ_CHECK(ExportPresetText(second.Presets) == exported, "exporting what an export imports gives it again");
}

void CheckRecords(const std::string& Text)
{
    const TPresetRecordImport first = PresetRecordsOfText(Text);
    if (!first.Ok()) {
        FUZZ_CHECK(first.Records.empty(), "a text with errors brings no records");
        return;
    }
    FUZZ_CHECK(ImportPresetText(Text).Ok(), "records come only from a text the importer accepts");
    const std::string exported = PresetRecordsText(first.Records);
    const TPresetRecordImport second = PresetRecordsOfText(exported);
    FUZZ_CHECK(second.Ok(), "the text of records imports without errors");
    FUZZ_CHECK(SameRecords(second.Records, first.Records), "records come back byte for byte");
    FUZZ_CHECK(PresetRecordsText(second.Records) == exported, "their text is the same again");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    CheckPresets(text);
    CheckRecords(text);
    return 0;
}
