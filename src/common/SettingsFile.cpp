/*
 * Reads, edits and rewrites a settings file that is kept as plain lists of text lines, one list
 * per section. Loading fills a list, the key functions search it and change it in place, and
 * writing joins two lists under fixed headers into a complete new file. Merging chains these
 * steps: load both sections from disk, apply the changes to the first, write everything back. Read
 * and write failures are raised as ESettingsFileError, and merging catches those raised while it
 * loads.
 */
#include "common/SettingsFile.h"

#include "common/FileWrites.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

std::string Upper(std::string Text)
{
    // Only the ASCII letters change, so the result does not depend on the locale and the bytes of
    // UTF-8 characters pass through untouched.
    for (char& ch : Text)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return Text;
}

// Compares the whole text before the first "=", spaces included: "Port =1" has the key "Port " and
// does not match "Port", and a comment such as "; Port=1" does not match either.
int FindKey(const TSettingsLines& Lines, const std::string& Key)
{
    const std::string wanted = Upper(Key);
    for (size_t i = 0; i < Lines.size(); ++i) {
        const size_t eq = Lines[i].find('=');
        if (eq != std::string::npos && Upper(Lines[i].substr(0, eq)) == wanted)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

std::string SettingsKey(const std::string& Line)
{
    const size_t eq = Line.find('=');
    return eq == std::string::npos ? std::string() : Line.substr(0, eq);
}

std::string SettingsValue(const TSettingsLines& Lines, const std::string& Key)
{
    const int i = FindKey(Lines, Key);
    // Cuts at the first "=" only, so a value may hold further ones: "A=b=c" gives "b=c".
    return i < 0 ? std::string() : Lines[static_cast<size_t>(i)].substr(Lines[static_cast<size_t>(i)].find('=') + 1);
}

void SetSettingsValue(TSettingsLines& Lines, const std::string& Key, const std::string& Value)
{
    const int i = FindKey(Lines, Key);
    if (Value.empty()) {
        if (i >= 0)
            Lines.erase(Lines.begin() + i);
        return;
    }
    // An existing line keeps its place and its own spelling of the key: setting "PORT" to 2 on
    // "Port=1" gives "Port=2".
    if (i >= 0)
        Lines[static_cast<size_t>(i)] = SettingsKey(Lines[static_cast<size_t>(i)]) + "=" + Value;
    else
        Lines.push_back(Key + "=" + Value);
}

TSettingsLines LoadSettingsSection(const std::string& FileName, const std::string& Name, bool* Found)
{
    std::error_code ec;
    // A successful open need not reset errno, so a value left by an earlier call would otherwise
    // pass for a reason this open failed.
    errno = 0;
    std::ifstream file(FileName, std::ios::binary);
    // Saved at once, because the file system calls that follow may change errno.
    const int openError = errno;
    // Opening a directory for reading can succeed on Linux, so the stream's state alone would not
    // reveal it.
    if (std::filesystem::is_directory(FileName, ec))
        throw ESettingsFileError("Initialization file not found!");
    // A file that is there but may not be read is not missing: say why.
    if (!file && openError != 0 && openError != ENOENT && openError != ENOTDIR)
        throw ESettingsFileError("Cannot read the settings file \"" + FileName + "\": " + std::strerror(openError) + ".");
    if (!file)
        throw ESettingsFileError("Initialization file not found!");
    // A settings file holds a few hundred bytes; one of many megabytes is
    // some other file, and reading it would only make start-up crawl.
    const auto size = std::filesystem::file_size(FileName, ec);
    // Checked before the content is read into memory. When the size cannot be determined, ec is
    // set and the limit is not applied.
    if (!ec && size > MaxSettingsFileSize)
        throw ESettingsFileError("The settings file \"" + FileName + "\" is too large (" + std::to_string(size) +
            " bytes) to be a settings file, which holds at most " + std::to_string(MaxSettingsFileSize) +
            " bytes. Check that it is the right file, or put back the settings file that came with the program.");
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        throw ESettingsFileError("Cannot read the settings file \"" + FileName + "\": the read failed.");
    // Editors on other systems may start the file with a UTF-8 byte-order
    // mark; it belongs to no line.
    constexpr char Bom[] = "\xEF\xBB\xBF";
    // Content shorter than three bytes simply compares unequal, so an empty file needs no check of
    // its own.
    if (content.compare(0, 3, Bom) == 0)
        content.erase(0, 3);

    TSettingsLines lines;
    if (Found)
        *Found = false;
    const std::string header = "[" + Name + "]";
    bool inSection = false;
    std::istringstream text(content);
    std::string line;
    while (std::getline(text, line)) {
        // getline removes only the "\n". A "\r" left in place would keep a header from ever
        // matching and would end up in the values.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!inSection) {
            inSection = line == header;
            if (inSection && Found)
                *Found = true;
            continue;
        }
        if (line.empty())
            continue;
        if (line[0] == '[')
            break;
        lines.push_back(line);
    }
    return lines;
}

void WriteSettingsFile(const std::string& FileName, const TSettingsLines& Application, const TSettingsLines& Supported)
{
    // Only the two lists go into the new text, so blank lines and other sections of the old file
    // are not carried over.
    std::string text = "[Application]\r\n";
    for (const std::string& line : Application)
        text += line + "\r\n";
    text += "\r\n[Supported Devices]\r\n";
    for (const std::string& line : Supported)
        text += line + "\r\n";

    const std::string error = ReplaceFileContent(FileName, text);
    if (!error.empty())
        throw ESettingsFileError("Cannot write the settings file " + FileName + ": " + error +
            ". The settings of this run were not saved; to keep them, let this user write to the file and its folder.");
}

void MergeSettingsFile(const std::string& FileName, const TSettingsChanges& Changes, TSettingsLines Application,
    TSettingsLines Supported)
{
    try {
        bool application = false;
        bool supported = false;
        TSettingsLines onDisk = LoadSettingsSection(FileName, "Application", &application);
        TSettingsLines devices = LoadSettingsSection(FileName, "Supported Devices", &supported);
        // One header is enough to take both lists from disk, so a section removed by hand stays
        // removed. The moves come after both loads, so if either load throws, the lists passed in
        // are still whole for the write.
        if (application || supported) {
            Application = std::move(onDisk);
            Supported = std::move(devices);
        }
    } catch (const ESettingsFileError&) {
        // Nothing left to keep: the write below says whether it can write.
    }
    // Applied in order, so the last entry for a repeated key wins.
    for (const auto& [key, value] : Changes)
        SetSettingsValue(Application, key, value);
    WriteSettingsFile(FileName, Application, Supported);
}

std::string SettingsFileFor(const std::string& ExecutablePath)
{
    // A dot counts only after the last slash: "/opt/app.d/tool" becomes "/opt/app.d/tool.ini",
    // while "/opt/tool.bin" becomes "/opt/tool.ini".
    const size_t slash = ExecutablePath.rfind('/');
    const size_t dot = ExecutablePath.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return ExecutablePath.substr(0, dot) + ".ini";
    return ExecutablePath + ".ini";
}
