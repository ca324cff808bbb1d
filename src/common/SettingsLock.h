#pragma once

#include "common/FileLock.h"

#include <string>

// One window per settings file: two windows on one file would both write it
// (and the log) and the last to close would undo the other's settings. The
// window holds the settings file's TFileLock for its whole run. The command
// line takes no lock: it never writes the settings file.
class TSettingsLock {
public:
    // Takes the lock of SettingsFile. Empty when it is held now, or when
    // there is nothing to lock (neither a lock file nor the settings file can
    // be opened: then nothing can be written either); else the message for
    // the operator, naming the process that holds it.
    std::string Take(const std::string& SettingsFile);
    bool Held() const { return Lock.Held(); }

    static std::string LockFileFor(const std::string& SettingsFile) { return TFileLock::LockFileFor(SettingsFile); }

private:
    TFileLock Lock;
};
