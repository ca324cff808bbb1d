#pragma once

// What the preset text tests share: records at the ends of their ranges,
// and where a line is in a text.

#include "setup/KalvexProVerify.h"
#include "setup/PresetText.h"

#include <string>
#include <vector>

inline TKalvexProSetupRecord DefaultRecord()
{
    TKalvexProSetupRecord record;
    record.LoadDefaults();
    return record;
}

// Every setting at its top code, in the given prescaler.
inline TKalvexProSetupRecord AllTop(uint32_t Prescaler)
{
    TKalvexProSetupRecord record = DefaultRecord();
    for (const TKalvexProSetting& setting : KalvexProSettings)
        record.*setting.Field = TopSettingCode(setting);
    record.VoltagePrescaler = Prescaler;
    return record;
}

// The defaults, with codes in the reserved slots 25 and 43 to 49.
inline TKalvexProSetupRecord ReservedSet()
{
    TKalvexProSetupRecord record = DefaultRecord();
    record.Reserved1 = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < 7; ++i)
        record.Reserved2[i] = 0x01020304u * (i + 1);
    return record;
}

// Every error, one a line, for a failure message.
inline std::string AllErrors(const std::vector<TPresetTextError>& Errors)
{
    std::string text;
    for (const TPresetTextError& e : Errors)
        text += e.Text() + "\n";
    return text;
}

// Line (from 1) of the first line of Text that starts with Prefix; 0 when none does.
inline size_t LineOf(const std::string& Text, const std::string& Prefix)
{
    size_t line = 1;
    for (size_t at = 0; at < Text.size(); at = Text.find('\n', at) + 1, ++line)
        if (Text.compare(at, Prefix.size(), Prefix) == 0)
            return line;
    return 0;
}

// The value on Setting's line of Text ("OFF" of "FUNC_SELF_DISCHARGE_RATE = OFF ; code 0").
inline std::string ValueOf(const std::string& Text, const std::string& Setting)
{
    const std::string key = "\n" + Setting + " = ";
    const size_t at = Text.find(key);
    if (at == std::string::npos)
        return "(no line)";
    const size_t value = at + key.size();
    return Text.substr(value, Text.find(" ; code ", value) - value);
}
