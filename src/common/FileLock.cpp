#include "common/FileLock.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process id written in the lock file, or 0.
long PidIn(int Fd)
{
    char text[32] = {};
    const ssize_t got = ::pread(Fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 ? pid : 0;
}

// The process that holds an flock on the file of Fd, from the kernel's list
// of locks ("1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"), or 0.
long FlockHolder(int Fd)
{
    struct stat st {};
    if (::fstat(Fd, &st) != 0)
        return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        if (!(fields >> number >> kind) || kind != "FLOCK" || !(fields >> mode >> access >> pid >> where))
            continue;
        // The device's numbers as the kernel prints them can differ from
        // stat's on layered file systems; the inode number alone will do.
        const size_t colon = where.rfind(':');
        if (colon != std::string::npos && where.substr(colon + 1) == std::to_string(st.st_ino))
            return pid;
    }
    return 0;
}

} // namespace

std::string TFileLock::ProcessText(long Pid)
{
    if (Pid <= 0)
        return "another process";
    std::string process = "process " + std::to_string(Pid);
    std::ifstream comm("/proc/" + std::to_string(Pid) + "/comm");
    std::string name;
    if (std::getline(comm, name) && !name.empty())
        process += ", " + name;
    return process;
}

void TFileLock::Release()
{
    if (Fd < 0)
        return;
    // Removed while still locked: a program that opened it meanwhile finds,
    // once it has the lock, that the name no longer leads to its file.
    if (!LockFile.empty())
        ::unlink(LockFile.c_str());
    ::close(Fd);
    Fd = -1;
    LockFile.clear();
}

TFileLock::TResult TFileLock::TryTake(const std::string& File)
{
    if (Fd >= 0)
        return Taken;
    HolderPid = 0;
    const std::string lockFile = LockFileFor(File);
    for (int attempt = 0; attempt < 10; ++attempt) {
        int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        // Another user's lock file can still be locked, if not written.
        if (fd < 0)
            fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat opened {};
        if (fd >= 0 && (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        const bool own = fd >= 0;
        if (!own)
            fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return NothingToLock;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error != EWOULDBLOCK) {
                ::close(fd);
                // A signal cut the attempt short: try again.
                if (error == EINTR)
                    continue;
                return NothingToLock;
            }
            const long written = own ? PidIn(fd) : 0;
            HolderPid = written > 0 ? written : FlockHolder(fd);
            ::close(fd);
            return Busy;
        }
        // The holder before removed the file between this open and the lock:
        // the lock is on a file no one else will find. Start again.
        struct stat named {};
        if (own && (::lstat(lockFile.c_str(), &named) != 0 ||
                       opened.st_ino != named.st_ino || opened.st_dev != named.st_dev)) {
            ::close(fd);
            continue;
        }
        if (own) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
                // The lock holds all the same; only the message lacks the id.
            }
            LockFile = lockFile;
        }
        Fd = fd;
        return Taken;
    }
    return NothingToLock;
}
