#include "app/QuarnelProgram.h"

#include "app/QuarnelConfirmPassword.h"
#include "app/QuarnelInstallerLockOff.h"
#include "app/QuarnelSavePreset.h"
#include "common/Common.h"
#include "platform/Secrets.h"
#include "setup/QuarnelSetupKalvexPro.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

std::unique_ptr<TMain> CreateQuarnelWindows(
    std::unique_ptr<TSerialLink> COM, std::unique_ptr<TUsbLink> USB, TMain::TFiles Files)
{
    // The windows hold passwords for the whole run: the main window's field
    // takes one from its first frame, and the toolkit keeps copies of what
    // was typed that no code of ours can wipe. So no core, and no reading of
    // this process's memory by others, at any time.
    KeepOutOfCoreDumps();
    auto main = std::make_unique<TMain>(std::move(COM), std::move(USB), std::move(Files));
    auto* setup = new TSetupKalvexPro(main.get());
    auto* savePreset = new TSavePreset(main.get());
    auto* confirmPassword = new TConfirmPassword(main.get());
    auto* installerLockOff = new TInstallerLockOff(main.get());
    main->SetWindows(setup, savePreset, confirmPassword, installerLockOff);
    return main;
}

namespace {

// A signal handler may only write to a descriptor; the event loop reads the
// other end and closes the window on the main thread.
int SignalPipe[2] = {-1, -1};
bool Terminated = false;

void OnTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(SignalPipe[0], &byte, 1);
}

} // namespace

bool TerminationSignalled() { return Terminated; }

void CloseOnTerminationSignals(TMain& Window)
{
    if (SignalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(SignalPipe[1], QSocketNotifier::Read, &Window);
    QObject::connect(notifier, &QSocketNotifier::activated, &Window, [&Window] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(SignalPipe[1], &byte, 1);
        Terminated = true;
        // No one is there to answer a box now: what closing has to say (a
        // settings file that cannot be written) goes to standard error.
        TMain::ErrorBox = [](QWidget*, const QString& Text) {
            const std::string shown = EscapeControls(Text.toStdString(), "\n");
            std::fprintf(stderr, "Quarnel: %s\n", QString::fromStdString(shown).toLocal8Bit().constData());
        };
        Window.Terminate();
        // An open box (a start-up error) runs an event loop of its own that
        // would keep the program until it is answered.
        while (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
            if (QApplication::activeModalWidget() == modal)
                break;
        }
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
