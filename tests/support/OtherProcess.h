#pragma once

// Other processes for the port tests: one that holds a port the way another
// serial program would, and a user who may not open what root created.
// Children made by fork() here call only plain system calls before they
// end, except RunUnprivileged's body, which runs the code under test.

#include <QProcess>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

// Reads what a child writes until it closes its end, within the deadline.
inline bool ReadAllFrom(int Fd, std::string& Text, int DeadlineMs = 60000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs);
    char buffer[512];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{Fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        const ssize_t n = read(Fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n > 0)
            Text.append(buffer, static_cast<size_t>(n));
    }
}

// Waits for a child within the deadline (killing it after); its exit status,
// or -1 when it did not end by itself.
inline int WaitForChild(pid_t Pid, int DeadlineMs = 60000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs);
    int status = 0;
    while (waitpid(Pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(Pid, SIGKILL);
            waitpid(Pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A second process that opens Path and takes the lock that serial programs
// honour (or, Exclusive, puts the tty in exclusive mode), under the command
// name Name, until Release (or destruction).
class TPortHolderProcess {
public:
    TPortHolderProcess(const std::string& Path, const char* Name, bool Exclusive = false)
    {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        Pid = fork();
        if (Pid == 0) {
            close(ready[0]);
            close(release[1]);
            prctl(PR_SET_NAME, Name);
            const int fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const bool held = fd >= 0 && (Exclusive ? ioctl(fd, TIOCEXCL) == 0 : flock(fd, LOCK_EX | LOCK_NB) == 0);
            const char ok = held ? '1' : '0';
            (void)!write(ready[1], &ok, 1);
            char byte;
            (void)!read(release[0], &byte, 1); // until the test lets go
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        ReleaseFd = release[1];
        char ok = '0';
        pollfd p{ready[0], POLLIN, 0};
        if (Pid > 0 && poll(&p, 1, 30000) > 0 && read(ready[0], &ok, 1) == 1)
            Holds = ok == '1';
        close(ready[0]);
    }
    ~TPortHolderProcess() { Release(); }
    TPortHolderProcess(const TPortHolderProcess&) = delete;
    TPortHolderProcess& operator=(const TPortHolderProcess&) = delete;

    bool Holding() const { return Holds; }
    pid_t Process() const { return Pid; }

    // Lets go of the port: the process ends, and so its hold.
    void Release()
    {
        if (ReleaseFd >= 0)
            close(ReleaseFd);
        ReleaseFd = -1;
        if (Pid > 0)
            WaitForChild(Pid);
        Pid = -1;
        Holds = false;
    }

private:
    pid_t Pid = -1;
    int ReleaseFd = -1;
    bool Holds = false;
};

inline bool RunningAsRoot() { return geteuid() == 0; }

// The user the unprivileged runs become: "nobody", or its usual number.
inline void UnprivilegedIds(uid_t& Uid, gid_t& Gid)
{
    const passwd* nobody = getpwnam("nobody");
    Uid = nobody ? nobody->pw_uid : 65534;
    Gid = nobody ? nobody->pw_gid : 65534;
}

// Leaves a device node that an unprivileged user may not open: root's own,
// for root alone; for any other user, closed even to its owner.
inline bool MakeUnopenable(const std::string& Path)
{
    if (RunningAsRoot())
        return chown(Path.c_str(), 0, 0) == 0 && chmod(Path.c_str(), 0600) == 0;
    return chmod(Path.c_str(), 0) == 0;
}

// Makes this process the user Uid of group Gid for good: for a child,
// between fork and exec, where looking a user up is not safe (it may load
// libraries in a copy of a process whose other threads did not come along):
// look the ids up before the fork. False when the system refused.
inline bool BecomeUser(uid_t Uid, gid_t Gid)
{
    return setgroups(0, nullptr) == 0 && setgid(Gid) == 0 && setuid(Uid) == 0;
}

// Has Process run as the unprivileged user when this process runs as root
// (the code under test must not pass every permission check).
inline void RunAsUnprivileged(QProcess& Process)
{
    if (!RunningAsRoot())
        return;
    uid_t uid;
    gid_t gid;
    UnprivilegedIds(uid, gid); // before the fork
    Process.setChildProcessModifier([uid, gid] {
        if (!BecomeUser(uid, gid))
            ::_exit(3);
    });
}

// Makes this process the unprivileged user for good, after a fork without exec.
inline bool BecomeUnprivileged()
{
    uid_t uid;
    gid_t gid;
    UnprivilegedIds(uid, gid);
    return BecomeUser(uid, gid);
}

// In a child process as the unprivileged user (root passes every permission
// check, so the code under test must not run as root); in this process when
// it does not run as root anyway. Body's text is handed back.
inline bool RunUnprivileged(const std::function<std::string()>& Body, std::string& Output)
{
    if (!RunningAsRoot()) {
        Output = Body();
        return true;
    }
    int out[2];
    if (pipe(out) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        if (!BecomeUnprivileged())
            _exit(3);
        const std::string text = Body();
        (void)!write(out[1], text.data(), text.size());
        _exit(0);
    }
    close(out[1]);
    Output.clear();
    const bool read = pid > 0 && ReadAllFrom(out[0], Output);
    close(out[0]);
    return read && pid > 0 && WaitForChild(pid) == 0;
}
