#pragma once

#include "common/FileWrites.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

// Where the program keeps its files. A folder the user names wins; else a
// settings file beside the program keeps everything there (the build tree,
// a portable folder); else, as for an installed program, the user's own
// folders: settings under the config folder, presets under the data folder,
// the log and production records under the state folder.
enum class TFilePlace { Given, BesideProgram, UserFolders };

struct TFilePlaces {
    TFilePlace Place = TFilePlace::BesideProgram;
    QString Settings; // Quarnel.ini
    QString Presets;  // Presets.qr
    QString Log;      // Quarnel.log; the production records lie beside it
    // The folder of the installed defaults, empty where there are none:
    // they seed the user's folders on first start, and start-up's errors
    // name them wherever the files live.
    QString Defaults;

    QString RecordsFolder() const;
};

struct TFilePlaceInputs {
    QString GivenFolder; // --settings DIR, or empty
    QString Program;     // the running program's own path
    // The environment; a name that is not set gives an empty text.
    std::function<QString(const char* Name)> Environment;
};

TFilePlaces LocateFiles(const TFilePlaceInputs& Inputs);
// The inputs of the running program: its path, the process's environment.
TFilePlaceInputs ProcessFilePlaceInputs(const QString& GivenFolder);

// Makes the user's folders and copies each default file that is missing
// there, never over a file that exists. Nothing to do for the other places.
// Each failure is one line, saying which file and why.
std::vector<std::string> PrepareFilePlaces(const TFilePlaces& Places);

// What to do about a settings file, or a preset file, that is not there:
// where it is looked for and where a good one comes from (Defaults, the
// installed defaults' folder, may be empty).
QString MissingSettingsAdvice(const QString& Settings, const QString& Defaults);
QString MissingPresetsAdvice(const QString& Presets, const QString& Defaults);

// One line for the log: where the files are kept.
QString DescribeFilePlaces(const TFilePlaces& Places);

// The files of this program that an export or other output the user names
// must never replace: the settings, the presets, the log and each
// production record beside it.
std::vector<TOwnFile> OwnFiles(const QString& Settings, const QString& Presets, const QString& Log);
