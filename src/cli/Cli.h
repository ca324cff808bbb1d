#pragma once

#include "cli/CliOperations.h"
#include "platform/Secrets.h"

#include <QStringList>

// The command line: parses Arguments (the program's name first), runs the
// subcommand and gives its exit code. Results go to standard output, errors
// and progress to standard error. Needs a QCoreApplication, never a window.
// EnvironmentPassword: what TakeSecretFromEnvironment took of PasswordVariable.
int RunCli(const QStringList& Arguments, TCliOperations& Operations, TSecret EnvironmentPassword);

// The lock password of a program --lock or an unlock: the environment
// variable when it is set, else the first line of standard input (asked for
// without echo on a terminal). Never taken from the command line. The
// program takes the variable out of its environment as it starts.
inline constexpr const char* PasswordVariable = "QUARNEL_LOCK_PASSWORD";
