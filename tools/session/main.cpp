// quarnel_session: runs Quarnel's main job without an operator.
//
//   quarnel_session FOLDER [--screenshot FILE.png]
//       Opens the program's windows on the files in FOLDER (Quarnel.ini,
//       Presets.qr, Quarnel.log; the COM keys of Quarnel.ini map the ports),
//       waits for "Connected: Kalvex Pro", presses F5, waits for the result,
//       presses F8, waits, prints Quarnel.log, saves a picture of the window
//       and closes it. Exit status 0 only when programming and verifying
//       both succeeded.
//
//   quarnel_session --make-preset PRESETS_FILE NAME DEVICE_TYPE
//       Adds a preset holding the default settings to the preset file
//       (created when missing), through the program's own preset store.

#include "app/PresetStore.h"
#include "app/QuarnelProgram.h"
#include "link/ZelLinkCOM.h"
#include "link/ZelLinkUSB.h"
#include "platform/EventPump.h"
#include "platform/SerialPort.h"
#include "setup/CommonFrameRecords.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

namespace {

const char* const Usage =
    "usage: quarnel_session FOLDER [--screenshot FILE.png]\n"
    "       quarnel_session --make-preset PRESETS_FILE NAME DEVICE_TYPE\n";

constexpr int StepDeadlineMs = 120000;

int MakePreset(const QString& File, const QString& Name, int DeviceType)
{
    QFile file(File);
    if (!file.exists() && !file.open(QIODevice::WriteOnly)) {
        std::cerr << "quarnel_session: cannot create " << File.toStdString() << "\n";
        return 1;
    }
    file.close();
    TKalvexProSetupRecord defaults;
    defaults.LoadDefaults();
    try {
        TPresetStore(File.toStdString()).Save(Name.toStdString(), DeviceType, defaults.ToBytes());
    } catch (const std::exception& e) {
        std::cerr << "quarnel_session: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// The window's log, one entry per line, without time stamps.
QStringList LogEntries(const TMain& Main)
{
    QStringList entries;
    for (QTextBlock b = Main.RichEdit->document()->begin(); b.isValid(); b = b.next())
        entries << b.text().mid(b.text().indexOf(": ") + 2);
    return entries;
}

// Runs the event loop until one of Texts is in the log; returns it, or an
// empty text when the step's time ran out.
QString WaitForEntry(const TMain& Main, const QStringList& Texts)
{
    QDeadlineTimer deadline(StepDeadlineMs);
    while (!deadline.hasExpired()) {
        const QStringList entries = LogEntries(Main);
        for (const QString& text : Texts)
            if (entries.contains(text))
                return text;
        PumpEventsOnce(50);
    }
    return QString();
}

// A function key as the operator presses it on the main window.
void Press(TMain& Main, Qt::Key Key)
{
    Main.activateWindow();
    QDeadlineTimer deadline(5000);
    while (QApplication::activeWindow() != &Main && !deadline.hasExpired())
        PumpEventsOnce(50);
    if (QApplication::activeWindow() == &Main)
        QTest::keyClick(&Main, Key);
    else
        Main.FormKeyDown(Key); // no window manager gave the window the focus
}

int RunSession(const QString& Folder, const QString& Screenshot)
{
    const QDir dir(Folder);
    TMain::TFiles files{dir.filePath("Quarnel.ini"), dir.filePath("Presets.qr"), dir.filePath("Quarnel.log"), {}};
    const TComKeys keys = ReadComKeys(files.Settings.toStdString());
    TSerialLinkOptions ports;
    ports.DevicePath = [keys](int Number) { return ComDevicePath(Number, keys, {}); };
    ports.OpenPort = OpenSerialPort;
    ports.ProbePort = ProbeSerialPort;

    // Error boxes would wait for an operator: say them on the terminal.
    TMain::ErrorBox = [](QWidget*, const QString& Text) { std::cerr << "Error box: " << Text.toStdString() << "\n"; };

    auto main = CreateQuarnelWindows(std::make_unique<TZelLinkCOM>(nullptr, ports), std::make_unique<TZelLinkUSB>(), files);
    main->show();
    main->FormCreate();

    bool programmed = false;
    bool verified = false;
    if (WaitForEntry(*main, {"Connected: Kalvex Pro"}).isEmpty()) {
        std::cerr << "quarnel_session: no \"Connected: Kalvex Pro\" in the log\n";
    } else {
        Press(*main, Qt::Key_F5);
        programmed = WaitForEntry(*main, {"Device programmed successfully!", "Error programming device!",
                         "Error clearing history and status data!"}) == "Device programmed successfully!";
        Press(*main, Qt::Key_F8);
        verified = WaitForEntry(*main, {"Device verified successfully.", "Error verifying device!"}) ==
            "Device verified successfully.";
    }

    if (!Screenshot.isEmpty() && !main->grab().save(Screenshot))
        std::cerr << "quarnel_session: cannot save " << Screenshot.toStdString() << "\n";
    main->close(); // writes the settings file as closing the window does

    QFile log(files.Log);
    if (log.open(QIODevice::ReadOnly))
        std::cout << log.readAll().toStdString() << std::flush;
    std::cout << "Program (F5): " << (programmed ? "succeeded" : "FAILED") << "\n"
              << "Verify (F8): " << (verified ? "succeeded" : "FAILED") << "\n";
    if (!Screenshot.isEmpty())
        std::cout << "Window picture: " << Screenshot.toStdString() << "\n";
    return programmed && verified ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "--make-preset") {
        QCoreApplication app(argc, argv);
        bool ok = false;
        const int type = QString::fromStdString(args[3]).toInt(&ok);
        if (!ok) {
            std::cerr << Usage;
            return 2;
        }
        return MakePreset(QString::fromStdString(args[1]), QString::fromStdString(args[2]), type);
    }
    const bool withPicture = args.size() == 3 && args[1] == "--screenshot";
    if ((args.size() != 1 && !withPicture) || args[0].empty() || args[0][0] == '-') {
        std::cerr << Usage;
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quarnel");
    return RunSession(QString::fromStdString(args[0]), withPicture ? QString::fromStdString(args[2]) : QString());
}
