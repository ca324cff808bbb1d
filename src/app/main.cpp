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

    auto main = CreateQuarnelWindows(
        std::make_unique<TZelLinkCOM>(), std::make_unique<TZelLinkUSB>(), TMain::TFiles::BesideProgram());
    CloseOnTerminationSignals(*main);
    main->show();
    main->FormCreate();
    return app.exec();
}
