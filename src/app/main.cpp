// The program: the main window and its dialogs, created in this order, then
// the main window's start-up, then the event loop until the window closes.
#include "app/QuarnelConfirmPassword.h"
#include "app/QuarnelInstallerLockOff.h"
#include "app/QuarnelMain.h"
#include "app/QuarnelSavePreset.h"
#include "link/ZelLinkCOM.h"
#include "link/ZelLinkUSB.h"
#include "setup/QuarnelSetupKalvexPro.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quarnel");
    QApplication::setApplicationDisplayName("Quarnel");

    TMain main(std::make_unique<TZelLinkCOM>(), std::make_unique<TZelLinkUSB>(), TMain::TFiles::BesideProgram());
    TSetupKalvexPro setup(&main);
    TSavePreset savePreset(&main);
    TConfirmPassword confirmPassword(&main);
    TInstallerLockOff installerLockOff(&main);
    main.SetWindows(&setup, &savePreset, &confirmPassword, &installerLockOff);

    main.show();
    main.FormCreate();
    return app.exec();
}
