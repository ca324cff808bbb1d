#include "common/FileWrites.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FolderOf(const std::string& FileName)
{
    const size_t slash = FileName.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : FileName.substr(0, slash);
}

// The file a chain of links ends at; FileName itself when it is no link
// or the chain leads nowhere yet.
std::string FinalFileName(const std::string& FileName)
{
    std::string name = FileName;
    for (int depth = 0; depth < 40; ++depth) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(name.c_str(), target, sizeof target - 1);
        if (n <= 0)
            return name;
        target[n] = '\0';
        name = target[0] == '/' ? std::string(target) : FolderOf(name) + "/" + target;
    }
    return name;
}

std::string ErrnoText() { return std::strerror(errno); }

// Writes all of Bytes to Fd, again after an interruption; false on failure.
bool WriteAll(int Fd, const std::string& Bytes)
{
    size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(Fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Closes a descriptor however the function ends.
struct TDescriptor {
    int Fd = -1;
    ~TDescriptor()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

} // namespace

void SyncFolderOf(const std::string& FileName)
{
    const int fd = ::open(FolderOf(FileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

std::string ReplaceFileContent(const std::string& FileName, const std::string& Bytes)
{
    const std::string target = FinalFileName(FileName);
    const std::string temp = target + ".saving";
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // A file made read-only is not replaced behind its owner's back.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        return "cannot write " + target + ": " + ErrnoText();

    // The one ".saving" file is locked while it is written and renamed: a
    // second writer waits, then finds the name free again (or a leftover of
    // a writer that died) and starts over on a file of its own.
    TDescriptor file;
    for (;;) {
        file.Fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (file.Fd < 0)
            return "cannot create " + temp + ": " + ErrnoText();
        int lock;
        do
            lock = ::flock(file.Fd, LOCK_EX);
        while (lock != 0 && errno == EINTR);
        struct stat held {};
        struct stat named {};
        if (::fstat(file.Fd, &held) != 0)
            return "cannot write " + temp + ": " + ErrnoText();
        // Still the file under that name: not renamed away while we waited.
        if (::stat(temp.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
            break;
        ::close(file.Fd);
        file.Fd = -1;
    }
    if (::ftruncate(file.Fd, 0) != 0 || !WriteAll(file.Fd, Bytes) ||
        (exists && ::fchmod(file.Fd, existing.st_mode & 07777) != 0) || ::fsync(file.Fd) != 0) {
        const std::string error = "cannot write " + temp + ": " + ErrnoText();
        ::unlink(temp.c_str());
        return error;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const std::string error = "cannot replace " + target + ": " + ErrnoText();
        ::unlink(temp.c_str());
        return error;
    }
    SyncFolderOf(target);
    return std::string();
}
