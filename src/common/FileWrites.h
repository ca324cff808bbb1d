#pragma once

#include <string>
#include <vector>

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

// One of this program's own files, which no output the user names may
// replace: what it is for the operator ("the preset file") and its name.
struct TOwnFile {
    std::string What;
    std::string Name;
};

// How a write to a file the user named ended.
struct TChosenFileWrite {
    enum TOutcome {
        Written,
        Refused, // the name leads to something that is not to be written: nothing was touched
        Failed,  // the write itself failed (no permission, disk full)
    };
    TOutcome Outcome = Written;
    std::string Message; // for the operator; empty when written
};

// Writes Bytes to FileName, a name the user chose (an export's output). A
// regular file, or a name that is free, is replaced as ReplaceFileContent
// does. Something that exists and is no regular file is never replaced: a
// FIFO or a character device (a terminal, /dev/stdout) is written into as
// it is, a FIFO only while a program reads it; a folder, a socket or a
// block device is refused. So is any of Own, however FileName leads to it
// (a link, a second hard link): it is recognised by device and inode.
TChosenFileWrite WriteChosenFile(
    const std::string& FileName, const std::string& Bytes, const std::vector<TOwnFile>& Own);
