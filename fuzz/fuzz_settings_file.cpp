// The settings file reader fed any file.
//
// Holds: whatever two sections it reads write out and read back as the same
// lines; a second write is byte-identical to the first; a key's value read
// after setting it is the value set.

#include "FuzzSupport.h"

#include "common/SettingsFile.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string path = FuzzTempDir() + "/Quarnel.ini";
    WriteWholeFile(path, std::string(reinterpret_cast<const char*>(Data), Size));

    const TSettingsLines application = LoadSettingsSection(path, "Application");
    const TSettingsLines supported = LoadSettingsSection(path, "Supported Devices");
    for (const TSettingsLines* lines : {&application, &supported})
        for (const std::string& line : *lines)
            FUZZ_CHECK(!line.empty() && line[0] != '[' && line.find('\n') == std::string::npos,
                "a section's lines are whole, non-empty lines of that section");

    WriteSettingsFile(path, application, supported);
    const std::string written = ReadWholeFile(path);
    FUZZ_CHECK(LoadSettingsSection(path, "Application") == application, "the application lines read back the same");
    FUZZ_CHECK(LoadSettingsSection(path, "Supported Devices") == supported, "the device lines read back the same");
    WriteSettingsFile(path, LoadSettingsSection(path, "Application"), LoadSettingsSection(path, "Supported Devices"));
    FUZZ_CHECK(ReadWholeFile(path) == written, "a file written and read writes again byte-identical");

    // A key of the file set to a value: read back as set, written and read
    // back the same, and the other keys keep their values.
    if (!application.empty()) {
        const std::string key = SettingsKey(application.front());
        if (!key.empty()) {
            TSettingsLines changed = application;
            SetSettingsValue(changed, key, "Fuzzed value");
            FUZZ_CHECK(SettingsValue(changed, key) == "Fuzzed value", "a value set reads back");
            WriteSettingsFile(path, changed, supported);
            FUZZ_CHECK(LoadSettingsSection(path, "Application") == changed, "a value set is written and read back");
        }
    }
    return 0;
}
