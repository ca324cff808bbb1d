#pragma once

#include <string>

// Preset names are stored as Windows-1252 bytes; the program works in UTF-8.
// False when the text holds a character that Windows-1252 cannot represent
// (Out is then left empty) or is not valid UTF-8.
bool Utf8ToWindows1252(const std::string& Utf8, std::string& Out);
// Every byte has a character; the five undefined ones come through as their
// C1 control code points, so a name read from a file always survives a
// round trip.
std::string Windows1252ToUtf8(const std::string& Bytes);
