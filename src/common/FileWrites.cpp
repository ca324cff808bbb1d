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

namespace {

std::string Quoted(const std::string& FileName) { return "\"" + FileName + "\""; }

bool SameFile(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// What FileName is when it may not be written at all; empty when it may.
std::string RefusalOf(const std::string& FileName, const struct stat& Found, const std::vector<TOwnFile>& Own)
{
    for (const TOwnFile& own : Own) {
        struct stat ownStat {};
        if (!own.Name.empty() && ::stat(own.Name.c_str(), &ownStat) == 0 && SameFile(Found, ownStat))
            return Quoted(FileName) + " is " + own.What + " (" + own.Name + "); choose another file";
    }
    if (S_ISDIR(Found.st_mode))
        return Quoted(FileName) + " is a folder; name a file in it";
    if (S_ISSOCK(Found.st_mode))
        return Quoted(FileName) + " is a socket, which cannot take the text; choose a file";
    if (S_ISBLK(Found.st_mode))
        return Quoted(FileName) + " is a block device (a disk), which is never written over; choose a file";
    return std::string();
}

} // namespace

TChosenFileWrite WriteChosenFile(const std::string& FileName, const std::string& Bytes, const std::vector<TOwnFile>& Own)
{
    struct stat found {};
    const bool exists = ::stat(FileName.c_str(), &found) == 0;
    if (exists)
        if (const std::string refusal = RefusalOf(FileName, found, Own); !refusal.empty())
            return {TChosenFileWrite::Refused, refusal};
    if (!exists || S_ISREG(found.st_mode)) {
        const std::string error = ReplaceFileContent(FileName, Bytes);
        return {error.empty() ? TChosenFileWrite::Written : TChosenFileWrite::Failed, error};
    }

    // A FIFO or a character device is written into as it stands. A FIFO
    // opened for writing would wait for a reader for ever: without one the
    // open fails at once (ENXIO) and the operator is told.
    const bool fifo = S_ISFIFO(found.st_mode);
    TDescriptor file;
    file.Fd = ::open(FileName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
    if (file.Fd < 0 && fifo && errno == ENXIO)
        return {TChosenFileWrite::Refused,
            Quoted(FileName) + " is a FIFO that no program reads; start the program that reads it first"};
    if (file.Fd < 0)
        return {TChosenFileWrite::Failed, "cannot write " + FileName + ": " + ErrnoText()};
    // The name may have been swapped for something else since it was looked at.
    struct stat opened {};
    if (::fstat(file.Fd, &opened) != 0 || !SameFile(opened, found))
        return {TChosenFileWrite::Refused, Quoted(FileName) + " changed while it was opened; nothing was written"};
    // Once a reader is there, a full pipe waits for it rather than failing.
    if (fifo)
        ::fcntl(file.Fd, F_SETFL, ::fcntl(file.Fd, F_GETFL) & ~O_NONBLOCK);
    if (!WriteAll(file.Fd, Bytes))
        return {TChosenFileWrite::Failed, "cannot write " + FileName + ": " + ErrnoText()};
    return {};
}
