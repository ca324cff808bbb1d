#pragma once

#include "setup/CommonFrameRecords.h"
#include "setup/KalvexProSetupCodes.h" // TopSettingCode, the codes an import takes

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Presets as text that a person reads and a diff shows line by line, so that
// presets can be kept under version control and brought back byte for byte.
//
//   ; Quarnel presets: the code after "; code" is what is imported; the value
//   ; before it must be the code's value in units
//   [preset "Boat house bank"]
//   type = 34
//   units = record prescaler
//   FUNC_AUTO_SYNC_VOLTAGE = 13.2 V ; code 52
//   ...                                      (the 42 settings, in slot order)
//   FUNC_SETUP_LOCK = Off ; code 0
//   reserved.25 = 0                          (slot 25 and slots 43 to 49)
//   ...
//   reserved.49 = 0
//   byte.300 = 0x5a                          (only bytes that are not zero)
//
// One section per preset. In the name a '"' or '\' is written after a '\',
// and a control character as \xHH. `type` is the device type. `units` names
// the basis of the values in units: the record's own voltage prescaler, never
// a connected monitor's input range. A setting line gives the value as the
// setup editor shows it (SettingText: "OFF", "30 sec.", "Backlight on/off"),
// then the raw code; import takes the code and requires the value to be the
// one the code shows in this record, so that a hand edit of one without the
// other is caught. Texts written before the values followed the editor give
// them as the monitor's catalogue shows them ("0.0 %", "30", "1"); import
// takes those too. Reserved slots carry raw
// codes only. A `byte.N` line carries byte N of the stored preset that lies
// outside its name, device type and setup (padding after the name, the
// reserved block) and is not zero. Blank lines and lines starting with ';'
// or '#' are ignored, as are spaces around keys and values, a '\r' before a
// line end and a UTF-8 byte order mark. An export leaves out OtherBytes that
// are zero.

// One preset as the text holds it.
struct TPresetText {
    std::string Name; // UTF-8
    int32_t DeviceType = -1;
    TKalvexProSetupRecord::TBytes Setup{};
    // The stored preset's other bytes that are not zero, by their offset in it.
    std::map<uint32_t, uint8_t> OtherBytes;
    // Where an import read it: the line of its section and of each byte.N
    // line, so that whoever stores it can name the line of a fault. Not part
    // of the preset: 0 and empty for a preset made otherwise.
    size_t Line = 0;
    std::map<uint32_t, size_t> ByteLines;

    friend bool operator==(const TPresetText& A, const TPresetText& B)
    {
        return A.Name == B.Name && A.DeviceType == B.DeviceType && A.Setup == B.Setup && A.OtherBytes == B.OtherBytes;
    }
};

// One fault of a text: its line (from 1; 0 for the text as a whole), the
// setting or key it concerns (may be empty) and what is wrong.
struct TPresetTextError {
    size_t Line = 0;
    std::string Setting;
    std::string Message;
    // "line 12: FUNC_DISCHARGE_FLOOR: ..." for the operator.
    std::string Text() const;
};

// What an import found: the presets, or, when the text has any error, every
// error and no presets at all.
struct TPresetImport {
    std::vector<TPresetText> Presets;
    std::vector<TPresetTextError> Errors;
    bool Ok() const { return Errors.empty(); }
};

// The stored preset's size: the largest byte offset a text may carry is one less.
constexpr uint32_t PresetTextStoredSize = 528;

// The text of Presets, in the order given.
std::string ExportPresetText(const std::vector<TPresetText>& Presets);

// A further check of each preset as its section ends, such as whether a
// store can hold it as written; it adds its errors to Errors.
using TPresetCheck = std::function<void(const TPresetText& Preset, std::vector<TPresetTextError>& Errors)>;

// The presets of Text, each code checked against the editor's ranges and
// each preset by Check, so that one reading gives every error.
TPresetImport ImportPresetText(const std::string& Text, const TPresetCheck& Check = {});
