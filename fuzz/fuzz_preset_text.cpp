// The preset text importer fed any text.
//
// Holds: a text with errors imports nothing; an accepted text exports and
// imports again to the same presets, and that export is the export of what
// it imports (text, records, text: a fixed point).

#include "FuzzSupport.h"

#include "setup/PresetText.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    const TPresetImport first = ImportPresetText(text);
    if (!first.Ok()) {
        FUZZ_CHECK(first.Presets.empty(), "a text with errors imports nothing");
        for (const TPresetTextError& e : first.Errors)
            FUZZ_CHECK(!e.Message.empty() && !e.Text().empty(), "every error says what is wrong");
        return 0;
    }
    for (const TPresetText& p : first.Presets)
        for (const auto& [offset, value] : p.OtherBytes)
            FUZZ_CHECK(offset < PresetTextStoredSize && value != 0, "other bytes lie in the preset and are not zero");

    const std::string exported = ExportPresetText(first.Presets);
    const TPresetImport second = ImportPresetText(exported);
    FUZZ_CHECK(second.Ok(), "an export imports without errors");
    FUZZ_CHECK(second.Presets == first.Presets, "an accepted text exports and imports to the same presets");
    FUZZ_CHECK(ExportPresetText(second.Presets) == exported, "exporting what an export imports gives it again");
    return 0;
}
