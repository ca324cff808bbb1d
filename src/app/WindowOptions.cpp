/*
 * Picks the window program's own options out of the argument list into a freshly reset
 * TWindowOptions, and holds the help text. Unknown arguments are passed over without an error;
 * printing, exiting and checking that the folder exists are left to the caller.
 */
#include "app/WindowOptions.h"

const char* const WindowUsage =
    "Usage: Quarnel [--settings DIR]\n"
    "\n"
    "Programs battery monitors with named presets over the ZelLink bus.\n"
    "\n"
    "Options:\n"
    "  --settings DIR  keep the settings file, the presets, the log and the\n"
    "                  production records in DIR\n"
    "  -h, --help      print this and exit\n"
    "  -v, --version   print the version and exit\n"
    "\n"
    "Without --settings the files lie beside the program when a Quarnel.ini is\n"
    "there; otherwise in the user's folders: Quarnel.ini under\n"
    "$XDG_CONFIG_HOME/quarnel, Presets.qr under $XDG_DATA_HOME/quarnel, the log\n"
    "and production records under $XDG_STATE_HOME/quarnel.\n";

bool ParseWindowOptions(const std::vector<std::string>& Arguments, TWindowOptions& Options, std::string& Error)
{
    Options = {};
    const std::string settings = "--settings";
    // Element 0 is the program's own path, so the options start at 1.
    for (size_t i = 1; i < Arguments.size(); ++i) {
        const std::string& argument = Arguments[i];
        if (argument == "--help" || argument == "-h")
            Options.Help = true;
        else if (argument == "--version" || argument == "-v")
            Options.Version = true;
        else if (argument == settings || argument.rfind(settings + "=", 0) == 0) {
            if (argument == settings) {
                if (i + 1 >= Arguments.size()) {
                    Error = "--settings needs a folder: --settings DIR";
                    return false;
                }
                // The next argument is taken as it stands, even with a leading dash, and the index
                // steps over it.
                Options.SettingsFolder = Arguments[++i];
            } else {
                // The extra 1 skips the equals sign: --settings=/a gives /a.
                Options.SettingsFolder = argument.substr(settings.size() + 1);
            }
            // Catches --settings= and an empty next argument alike.
            if (Options.SettingsFolder.empty()) {
                Error = "--settings needs a folder: --settings DIR";
                return false;
            }
        }
    }
    return true;
}
