#pragma once

#include "cli/CliOperations.h"

#include <QStringList>

// The command line: parses Arguments (the program's name first), runs the
// subcommand and gives its exit code. Results go to standard output, errors
// and progress to standard error. Needs a QCoreApplication, never a window.
int RunCli(const QStringList& Arguments, TCliOperations& Operations);

// The lock password of a program --lock or an unlock: the environment
// variable when it is set, else the first line of standard input (asked for
// without echo on a terminal). Never taken from the command line.
inline constexpr const char* PasswordVariable = "QUARNEL_LOCK_PASSWORD";
