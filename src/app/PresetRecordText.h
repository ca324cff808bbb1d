#pragma once

#include "app/PresetStore.h"
#include "common/FileWrites.h"
#include "setup/PresetText.h"

#include <string>
#include <vector>

// Stored presets as text and back: the name turns from Windows-1252 into
// UTF-8, and every byte of the stored preset outside its name, device type
// and setup that is not zero (padding after the name, the reserved block)
// travels as a byte.N line, so that a record comes back byte for byte.

// The text's view of a stored preset.
TPresetText PresetTextOf(const TPresetRecord& Record);

// The stored preset of Preset; false, with Errors added (naming the lines
// Preset was read from), when it cannot be stored as written: a name that
// Windows-1252 cannot hold or that is longer than 255 bytes, a byte.N in the
// name's length, the name, the device type or the setup, or past the record.
bool PresetRecordOf(const TPresetText& Preset, TPresetRecord& Record, std::vector<TPresetTextError>& Errors);

// The text of Records, in the order given.
std::string PresetRecordsText(const std::vector<TPresetRecord>& Records);

// What a text brings to the store: every record, or, when the text has any
// fault, every error (in line order) and no records at all.
struct TPresetRecordImport {
    std::vector<TPresetRecord> Records;
    std::vector<TPresetTextError> Errors;
    bool Ok() const { return Errors.empty(); }
    // The names (UTF-8) of Records that Existing holds already, each once, in
    // the text's order: those an import replaces.
    std::vector<std::string> NamesIn(const std::vector<TPresetRecord>& Existing) const;
    // Records but those whose names (UTF-8) are in Names.
    std::vector<TPresetRecord> Without(const std::vector<std::string>& Names) const;
};

// The records of Text. A preset given twice for one device type is an error:
// the store would keep only one of them.
TPresetRecordImport PresetRecordsOfText(const std::string& Text);

// Writes Text to FileName as WriteChosenFile does: a regular file whole or
// not at all (a new file renamed over the old one, so that a file under
// version control never ends half way), a FIFO or a terminal as it stands,
// never one of Own. The message is for the operator.
TChosenFileWrite SavePresetText(const std::string& FileName, const std::string& Text, const std::vector<TOwnFile>& Own);
// The most a preset text may hold: 320 MiB. An export takes about 2.5 KB a
// preset, so the text of a store of 100,000 presets (about 250 MB) imports.
constexpr size_t PresetTextMaxBytes = size_t{320} << 20;

// Reads FileName into Text, in one copy however the file is made (a pipe, a
// device, a file that grows): a text of more than Limit bytes is refused as
// soon as that much is read. The reason for the operator when it cannot be
// read, else empty.
std::string LoadPresetText(const std::string& FileName, std::string& Text, size_t Limit = PresetTextMaxBytes);
