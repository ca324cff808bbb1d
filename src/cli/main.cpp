// quarnel-cli: the device steps for scripts and test rigs, with no window
// and no display.
#include "cli/Cli.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("quarnel-cli");
    QCoreApplication::setApplicationVersion(QUARNEL_VERSION);
    const auto operations = MakeDeviceOperations();
    return RunCli(QCoreApplication::arguments(), *operations);
}
