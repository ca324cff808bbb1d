// quarnel-cli: the device steps for scripts and test rigs, with no window
// and no display.
#include "cli/Cli.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    // Before anything can copy the environment: from here on the password is
    // in one buffer of ours, and the process leaves no core.
    TSecret password = TakeSecretFromEnvironment(PasswordVariable);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("quarnel-cli");
    QCoreApplication::setApplicationVersion(QUARNEL_VERSION);
    const auto operations = MakeDeviceOperations();
    return RunCli(QCoreApplication::arguments(), *operations, std::move(password));
}
