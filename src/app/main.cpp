// The program: its options, where its files live, the main window and its
// dialogs, then the main window's start-up, then the event loop until the
// window closes.
#include "app/FileLocations.h"
#include "app/WindowOptions.h"
#include "app/QuarnelProgram.h"
#include "common/Common.h"
#include "common/SettingsLock.h"
#include "link/ZelLinkCOM.h"
#include "link/ZelLinkUSB.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // Help and version need no display, so they come before the toolkit.
    TWindowOptions options;
    std::string error;
    if (!ParseWindowOptions(std::vector<std::string>(argv, argv + argc), options, error)) {
        std::fprintf(stderr, "Quarnel: %s\n", error.c_str());
        return 2;
    }
    if (options.Help) {
        std::fputs(WindowUsage, stdout);
        return 0;
    }
    if (options.Version) {
        std::printf("Quarnel %s\n", QUARNEL_VERSION);
        return 0;
    }
    if (!options.SettingsFolder.empty() && !QFileInfo(QString::fromStdString(options.SettingsFolder)).isDir()) {
        std::fprintf(stderr, "Quarnel: --settings: \"%s\" is no folder\n", options.SettingsFolder.c_str());
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Quarnel");
    QApplication::setApplicationDisplayName("Quarnel");
    QApplication::setApplicationVersion(QUARNEL_VERSION);

    const TFilePlaces places = LocateFiles(ProcessFilePlaceInputs(QString::fromStdString(options.SettingsFolder)));
    const std::vector<std::string> failures = PrepareFilePlaces(places);
    for (const std::string& failure : failures)
        std::fprintf(stderr, "Quarnel: %s\n", EscapeControls(failure).c_str());

    // One window per settings file, held until the program ends.
    TSettingsLock settingsLock;
    if (const std::string held = settingsLock.Take(QFile::encodeName(places.Settings).toStdString()); !held.empty()) {
        std::fprintf(stderr, "Quarnel: %s\n", held.c_str());
        // Without a screen no one could answer the box, which would then
        // keep the program for ever.
        const QString platform = QGuiApplication::platformName();
        if (platform != "offscreen" && platform != "minimal")
            TMain::ErrorBox(nullptr, QString::fromStdString(held));
        return 1;
    }

    // The link takes its COM map from the same settings file as the window.
    const TMain::TFiles files{places.Settings, places.Presets, places.Log, places.Defaults};
    TFtd2xxChoice kits = ChooseFtd2xx();
    auto main = CreateQuarnelWindows(
        std::make_unique<TZelLinkCOM>(nullptr, DefaultSerialLinkOptions(files.Settings.toStdString())),
        std::make_unique<TZelLinkUSB>(nullptr, std::move(kits.Ftd2xx)), files);
    CloseOnTerminationSignals(*main);
    main->AddToLog(DescribeFilePlaces(places), 0);
    if (!kits.Notice.empty())
        main->AddToLog(QString::fromStdString(kits.Notice), 0);
    for (const std::string& failure : failures)
        main->AddToLog(QString::fromStdString(failure), 3);
    // Start-up shows the window, once it knows where or to say what went
    // wrong.
    main->FormCreate();
    // Ended by a signal while start-up's box was open: the window has closed.
    if (TerminationSignalled())
        return 0;
    return app.exec();
}
