// The program: the main window and its dialogs, then the main window's
// start-up, then the event loop until the window closes.
#include "app/QuarnelProgram.h"
#include "link/ZelLinkCOM.h"
#include "link/ZelLinkUSB.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quarnel");
    QApplication::setApplicationDisplayName("Quarnel");
    QApplication::setApplicationVersion(QUARNEL_VERSION);

    // The link takes its COM map from the same settings file as the window.
    const TMain::TFiles files = TMain::TFiles::BesideProgram();
    auto main = CreateQuarnelWindows(
        std::make_unique<TZelLinkCOM>(nullptr, DefaultSerialLinkOptions(files.Settings.toStdString())),
        std::make_unique<TZelLinkUSB>(), files);
    CloseOnTerminationSignals(*main);
    main->show();
    main->FormCreate();
    return app.exec();
}
