#pragma once

#include <string>

// An advisory lock that programs sharing a file take before they change it.
// It is an flock on "<file>.lock", a file of its own that a rename of the
// guarded file does not replace, and which the kernel frees however the
// holder ends: a lock file that a killed program left behind blocks nothing.
// The file holds the holder's process id for messages. Where no lock file can
// be made (a folder this user may not write to), the guarded file itself is
// locked. An flock belongs to an open file, so a second lock of one file in
// the same process is refused as another process's would be.
class TFileLock {
public:
    enum TResult {
        Taken,         // held now
        Busy,          // another holds it: Holder() names it
        NothingToLock, // neither a lock file nor the file can be opened, or
                       // the file system has no locks: go on without one
    };

    TFileLock() = default;
    // Frees the lock and removes the lock file.
    ~TFileLock() { Release(); }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    // One attempt; never waits.
    TResult TryTake(const std::string& File);
    void Release();
    bool Held() const { return Fd >= 0; }
    // After Busy: the holder's process id, or 0 when it cannot be told.
    long Holder() const { return HolderPid; }

    static std::string LockFileFor(const std::string& File) { return File + ".lock"; }
    // "process 1234, quarnel-cli" for Pid, "another process" for 0.
    static std::string ProcessText(long Pid);

private:
    int Fd = -1;
    long HolderPid = 0;
    std::string LockFile; // empty when the file itself is locked
};
