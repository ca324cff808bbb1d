#pragma once

#include <string>

// Whole-file rewrites that a kill or a power cut cannot tear.

// Makes a rename in the folder of FileName last through a power cut. Some
// file systems cannot sync a folder; the files themselves are whole either
// way.
void SyncFolderOf(const std::string& FileName);

// Replaces the content of FileName (the file a link points to, when it is
// one) with Bytes: they go to FileName + ".saving" first, reach the disk,
// and are renamed over the file, which therefore holds the old content or
// the new and never less. The file keeps its permissions. A ".saving" file
// that a write cut short left behind is reused, never multiplied; programs
// that write the same file at once take turns on it. Empty when the file
// was written, else the reason.
std::string ReplaceFileContent(const std::string& FileName, const std::string& Bytes);
