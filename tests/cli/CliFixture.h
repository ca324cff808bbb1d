#pragma once

// quarnel-cli as a user runs it: the real program, with no display, its
// settings folder holding a Quarnel.ini whose COM ports lead to simulated
// buses over pseudo-terminals, and a Presets.qr.

#include "app/PresetStore.h"
#include "setup/CommonFrameRecords.h"
#include "support/OtherProcess.h"
#include "zelsim/SimBus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pty.h>
#include <spawn.h>

extern char** environ;

struct TCliRun {
    int Exit = -1;
    QString Out;
    QString Err;
    // The bytes as written, for what a terminal would get.
    QByteArray OutBytes;
    QByteArray ErrBytes;
    // Each line of standard output as a JSON object (empty objects for lines that are not).
    std::vector<QJsonObject> JsonLines() const
    {
        std::vector<QJsonObject> objects;
        for (const QString& line : Out.split('\n', Qt::SkipEmptyParts))
            objects.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
        return objects;
    }
};

class CliTest : public ::testing::Test {
protected:
    // Ample for a program that starts, listens and ends on a loaded machine.
    static constexpr int Generous = 120000;

    CliTest()
    {
        TKalvexProSetupRecord record;
        record.LoadDefaults();
        QFile(QString::fromStdString(PathOf("Presets.qr"))).open(QIODevice::WriteOnly); // an empty preset file
        TPresetStore store(PathOf("Presets.qr"));
        store.Save("Boat", 34, record.ToBytes());
        store.Save("Van", 33, record.ToBytes());
    }

    std::string PathOf(const char* Name) const { return QDir(Dir.path()).filePath(Name).toStdString(); }

    zelsim::TSimBus& BusOn(int ComNumber)
    {
        auto& bus = Buses[ComNumber];
        if (!bus)
            bus = std::make_unique<zelsim::TSimBus>();
        return *bus;
    }

    // Starts the buses and writes the settings file: COMn leads to bus n,
    // the ports in Others where they say, every other port nowhere (so that
    // the machine's own serial ports stay out of the tests).
    void StartAll(std::map<int, std::string> Others = {})
    {
        for (auto& [number, bus] : Buses) {
            bus->Start(zelsim::TSimBus::Fast);
            Others[number] = bus->SlavePath();
        }
        QFile ini(QString::fromStdString(PathOf("Quarnel.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        std::string text = "[Application]\n";
        for (int n = 1; n <= 10; ++n) {
            const auto it = Others.find(n);
            text += "COM" + std::to_string(n) + "=" +
                    (it == Others.end() ? PathOf("absent") + std::to_string(n) : it->second) + "\n";
        }
        text += "\n[Supported Devices]\nDevice ID 5=Tarvix 300\nDevice ID 33=Kalvex Lite\nDevice ID 34=Kalvex Pro\n";
        ini.write(text.c_str());
    }

    // A file that is there but is no serial port.
    std::string NotATty()
    {
        const std::string path = PathOf("notatty");
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }

    // Runs quarnel-cli with the settings folder, no display and no password
    // in the environment; Input goes to its standard input, which is then closed.
    TCliRun Run(QStringList Arguments, const QByteArray& Input = {}, const QString& Password = {})
    {
        QProcess process;
        TCliRun run;
        if (!Start(process, Arguments, Password))
            return run;
        process.write(Input);
        process.closeWriteChannel();
        if (!process.waitForFinished(Generous)) {
            process.kill();
            process.waitForFinished(Generous);
            return run;
        }
        run.Exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.OutBytes = process.readAllStandardOutput();
        run.ErrBytes = process.readAllStandardError();
        run.Out = QString::fromUtf8(run.OutBytes);
        run.Err = QString::fromUtf8(run.ErrBytes);
        return run;
    }

    // Starts quarnel-cli in Process as Run does, with the variables of Also
    // besides; false when it did not start.
    bool Start(QProcess& Process, QStringList Arguments, const QString& Password = {},
        const QProcessEnvironment& Also = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QUARNEL_LOCK_PASSWORD"})
            environment.remove(name);
        if (!Password.isNull())
            environment.insert("QUARNEL_LOCK_PASSWORD", Password);
        for (const QString& name : Also.keys())
            environment.insert(name, Also.value(name));
        Process.setProcessEnvironment(environment);
        // Before the command, as a global option; one given later wins.
        Arguments = QStringList{"--settings", Dir.path()} + Arguments;
        Process.start(QCoreApplication::applicationDirPath() + "/quarnel-cli", Arguments);
        return Process.waitForStarted(Generous);
    }

    void TearDown() override { Buses.clear(); }

    QTemporaryDir Dir;
    std::map<int, std::unique_ptr<zelsim::TSimBus>> Buses;
};

// Runs quarnel-cli with its standard error on a terminal, and its standard
// output in a pipe or, OutputToo, on the same terminal (as a user in a
// terminal sees both); what each received, and the exit code.
struct TTerminalRun {
    int Exit = -1;
    std::string Terminal;
    std::string Out;
};

inline TTerminalRun RunWithTerminal(const std::vector<std::string>& Arguments, bool OutputToo = false)
{
    TTerminalRun run;
    int master = -1;
    int slave = -1;
    int out[2];
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(out) != 0)
        return run;
    const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/quarnel-cli";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : Arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0)
            envp.push_back(*e);
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, OutputToo ? slave : out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(slave);
    close(out[1]);
    if (spawned != 0) {
        close(master);
        close(out[0]);
        return run;
    }
    // The terminal ends (EIO) once the child, its one holder, has gone.
    ReadAllFrom(out[0], run.Out);
    char buffer[512];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0)
            break;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        run.Terminal.append(buffer, static_cast<size_t>(n));
    }
    run.Exit = WaitForChild(pid);
    close(master);
    close(out[0]);
    return run;
}
