#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A section of the settings file: lines of key, "=" and value, plus any other
// line the file held there (comments survive a run). Keys match without
// regard to letter case; the first matching line counts.
using TSettingsLines = std::vector<std::string>;

class ESettingsFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value of Key, empty when there is no such line.
std::string SettingsValue(const TSettingsLines& Lines, const std::string& Key);
// Replaces the value of Key's line, or appends "Key=Value"; an empty value
// deletes the line.
void SetSettingsValue(TSettingsLines& Lines, const std::string& Key, const std::string& Value);
// The key of a line (text before the first "="); empty for a line without one.
std::string SettingsKey(const std::string& Line);

// The non-empty lines of the first section headed exactly "[Name]", up to
// the next line that starts with "[". A UTF-8 byte-order mark at the start
// of the file is skipped. The one reader of the settings file: the window's
// settings and the serial link's COM map alike. Raises ESettingsFileError
// "Initialization file not found!" when the file is missing, and says why
// when it is there but cannot be read or is larger than MaxSettingsFileSize
// (such a file is some other file). Found, when given, tells whether the
// header was there at all.
constexpr uintmax_t MaxSettingsFileSize = 1024 * 1024;
TSettingsLines LoadSettingsSection(const std::string& FileName, const std::string& Name, bool* Found = nullptr);

// Writes the whole file anew, CRLF line ends: [Application], its lines, an
// empty line, [Supported Devices], its lines. The new file replaces the old
// one only once it is complete, so a failed write never leaves a torn file.
void WriteSettingsFile(const std::string& FileName, const TSettingsLines& Application, const TSettingsLines& Supported);

// The [Application] keys a run changes, each with its value; an empty value
// deletes the key.
using TSettingsChanges = std::vector<std::pair<std::string, std::string>>;

// Writes Changes onto the file as it is on disk now, as WriteSettingsFile
// writes: a key added or changed by hand while the program ran stays. When
// the file is gone, cannot be read, or has neither section any more, the
// sections read at start-up (Application, Supported) take its place.
void MergeSettingsFile(const std::string& FileName, const TSettingsChanges& Changes, TSettingsLines Application,
    TSettingsLines Supported);

// The settings file of a program: its path with the extension ".ini".
std::string SettingsFileFor(const std::string& ExecutablePath);
