#pragma once

// Runs command lines one after another in the background, each started when
// the one before has ended, while the test's event loop runs: a program
// that works at the same time as the code under test.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <memory>
#include <vector>

class TProcessChain {
public:
    struct TRun {
        QStringList Arguments;
        int Exit = -1; // -1 until it has ended by itself
        QString Err;
    };

    TProcessChain(QString Program, const std::vector<QStringList>& Arguments,
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment())
        : Program(std::move(Program)), Environment(std::move(Environment))
    {
        for (const QStringList& arguments : Arguments)
            Runs.push_back({arguments, -1, {}});
    }

    void Start() { StartNext(); }
    bool Done() const { return Ended == Runs.size(); }
    const std::vector<TRun>& Results() const { return Runs; }

private:
    void StartNext()
    {
        if (Processes.size() == Runs.size())
            return;
        const size_t index = Processes.size();
        Processes.push_back(std::make_unique<QProcess>());
        QProcess* process = Processes.back().get();
        process->setProcessEnvironment(Environment);
        QObject::connect(process, &QProcess::finished, [this, process, index](int Code, QProcess::ExitStatus Status) {
            Runs[index].Exit = Status == QProcess::NormalExit ? Code : -1;
            Runs[index].Err = QString::fromUtf8(process->readAllStandardError());
            ++Ended;
            StartNext();
        });
        QObject::connect(process, &QProcess::errorOccurred, [this, index](QProcess::ProcessError Error) {
            if (Error != QProcess::FailedToStart)
                return;
            Runs[index].Err = "did not start";
            ++Ended;
            StartNext();
        });
        process->start(Program, Runs[index].Arguments);
    }

    QString Program;
    QProcessEnvironment Environment;
    std::vector<TRun> Runs;
    std::vector<std::unique_ptr<QProcess>> Processes;
    size_t Ended = 0;
};
