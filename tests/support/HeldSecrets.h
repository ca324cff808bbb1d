#pragma once

// A program that holds a password, as others see it: whether a crash leaves
// a core file, and whether another process of the program's user may read its
// environment and memory. The program runs as the unprivileged user when the
// tests run as root (root reads anything), else as the tests' own user.

#include "support/OtherProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include <sys/resource.h>

// What the kernel does with a crash's core, from /proc/sys/kernel/core_pattern.
struct TCoreDestination {
    std::string Pattern;
    bool ToProgram = false; // "|handler": cores go to a program, never a plain file
    QString Folder;         // where plain core files go for a process working in Folder
};

inline TCoreDestination CoreDestination(const QString& WorkingFolder)
{
    TCoreDestination d;
    QFile file("/proc/sys/kernel/core_pattern");
    if (file.open(QIODevice::ReadOnly))
        d.Pattern = file.readAll().trimmed().toStdString();
    d.ToProgram = !d.Pattern.empty() && d.Pattern[0] == '|';
    const QString pattern = QString::fromStdString(d.Pattern);
    d.Folder = pattern.startsWith('/') ? pattern.left(pattern.lastIndexOf('/') + 1) : WorkingFolder;
    return d;
}

inline std::set<QString> FilesIn(const QString& Folder)
{
    const QStringList names = QDir(Folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    return {names.begin(), names.end()};
}

// The files in Folder that were not there Before, by name ("" for none).
inline std::string NewFilesIn(const QString& Folder, const std::set<QString>& Before)
{
    QStringList added;
    for (const QString& name : FilesIn(Folder))
        if (!Before.count(name))
            added << name;
    return added.join(", ").toStdString();
}

// Makes Process, between fork and exec: allowed a core of up to 64 MiB (a
// crash without the protection then leaves a core file, cut short if the
// program is larger), its standard error on ErrFd when that is not -1, and
// the unprivileged user when the tests run as root.
inline void PrepareHolder(QProcess& Process, int ErrFd = -1)
{
    uid_t uid = 0;
    gid_t gid = 0;
    UnprivilegedIds(uid, gid); // before the fork
    const bool root = RunningAsRoot();
    Process.setChildProcessModifier([uid, gid, root, ErrFd] {
        const rlimit core{64 << 20, 64 << 20};
        if (::setrlimit(RLIMIT_CORE, &core) != 0 || (ErrFd >= 0 && ::dup2(ErrFd, STDERR_FILENO) < 0) ||
            (root && !BecomeUser(uid, gid)))
            ::_exit(3);
    });
}

// The variables a holder adds to Base: the sanitizers, when built in, leave
// the crash to the kernel as a plain build does (they catch SIGSEGV
// themselves and switch cores off otherwise).
inline QProcessEnvironment HolderVariables(const QProcessEnvironment& Base)
{
    QProcessEnvironment added;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const QString before = Base.value(name);
        added.insert(name, (before.isEmpty() ? "" : before + ":") + "handle_segv=0:disable_coredump=0");
    }
    return added;
}

// Whether the program's user may open /proc/PID/File for reading, from
// another process of that user: "readable", or the error that refused it.
inline std::string OpenAsTheUser(pid_t Pid, const char* File)
{
    const std::string path = "/proc/" + std::to_string(Pid) + "/" + File;
    std::string seen;
    if (!RunUnprivileged(
            [&path] {
                const int fd = ::open(path.c_str(), O_RDONLY);
                if (fd < 0)
                    return std::string(std::strerror(errno));
                ::close(fd);
                return std::string("readable");
            },
            seen))
        return "(the unprivileged check did not run)";
    return seen;
}

// The program's environment block as this process may read it (root reads
// it; a user cannot once the program is not dumpable): empty when unreadable.
inline QByteArray EnvironmentBlockOf(pid_t Pid)
{
    QFile file(QString("/proc/%1/environ").arg(Pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Crashes Process with SIGSEGV and waits for it to end; true when it ended
// by that signal.
inline bool CrashWithSegv(QProcess& Process, int DeadlineMs)
{
    ::kill(static_cast<pid_t>(Process.processId()), SIGSEGV);
    if (!Process.waitForFinished(DeadlineMs)) {
        Process.kill();
        Process.waitForFinished(DeadlineMs);
        return false;
    }
    return Process.exitStatus() == QProcess::CrashExit;
}

// A folder for the holder to work in, which the unprivileged user may write
// (a core is written there where the pattern names no folder).
inline bool OpenToTheUser(const QString& Folder)
{
    return ::chmod(QFile::encodeName(Folder).constData(), 0777) == 0;
}
