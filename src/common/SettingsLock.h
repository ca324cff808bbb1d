#pragma once

#include <string>

// One window per settings file: two windows on one file would both write it
// (and the log) and the last to close would undo the other's settings. The
// lock is an flock on "<settings file>.lock", which the kernel frees however
// the holder ends, so a lock file that a killed program left behind blocks
// nothing; the file holds the holder's process id for the message. Where no
// lock file can be made (a folder this user may not write to), the settings
// file itself is locked. The command line takes no lock: it never writes the
// settings file.
class TSettingsLock {
public:
    TSettingsLock() = default;
    // Frees the lock and removes the lock file.
    ~TSettingsLock();
    TSettingsLock(const TSettingsLock&) = delete;
    TSettingsLock& operator=(const TSettingsLock&) = delete;

    // Takes the lock of SettingsFile. Empty when it is held now, or when
    // there is nothing to lock (neither a lock file nor the settings file can
    // be opened: then nothing can be written either); else the message for
    // the operator, naming the process that holds it.
    std::string Take(const std::string& SettingsFile);
    bool Held() const { return Fd >= 0; }

    static std::string LockFileFor(const std::string& SettingsFile) { return SettingsFile + ".lock"; }

private:
    int Fd = -1;
    std::string LockFile; // empty when the settings file itself is locked
};
