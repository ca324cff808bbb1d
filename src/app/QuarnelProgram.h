#pragma once

#include "app/QuarnelMain.h"

#include <memory>

// The program's windows, created in the order start-up relies on: the main
// window, the monitor setup dialog, the preset-name dialog, the password
// confirmation and the unlock dialog. The dialogs belong to the main window.
// The program and the scripted session both start through here, so that
// they cannot drift apart; the caller shows the window and runs FormCreate.
// From here on the process is not dumpable (it will hold passwords).
std::unique_ptr<TMain> CreateQuarnelWindows(
    std::unique_ptr<TSerialLink> COM, std::unique_ptr<TUsbLink> USB, TMain::TFiles Files);

// SIGTERM and SIGINT close Window as the Close button does, so that the
// settings file is written before the program ends; an action that runs
// ends first (a settings write finishes, the later steps are skipped).
// An open box or dialog is dismissed too, so that none keeps the program.
void CloseOnTerminationSignals(TMain& Window);
// True once such a signal has closed the window.
bool TerminationSignalled();
