/*
 * Works out which folders hold the settings, presets and log, and fills an installed user's
 * folders on first start. ProcessFilePlaceInputs gathers the program's path and environment,
 * LocateFiles turns them into a TFilePlaces, and PrepareFilePlaces then makes folders and copies
 * defaults. Only that last step changes the disk; LocateFiles merely looks, and takes its
 * environment from the inputs, so it can be run on made-up values. The remaining functions word
 * the result for the log and for start-up errors, or list the files that outputs must not replace.
 */
#include "app/FileLocations.h"

#include "setup/ProductionRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace {

const QString SettingsName = QStringLiteral("Quarnel.ini");
const QString PresetsName = QStringLiteral("Presets.qr");
const QString LogName = QStringLiteral("Quarnel.log");
const QString FolderName = QStringLiteral("quarnel");
// Where the package installs the defaults.
const QString PackageDefaults = QStringLiteral("/usr/share/quarnel");

// A base folder from its variable; relative values are to be ignored, as
// the base directory rules say, and so is an empty one.
QString BaseFolder(const TFilePlaceInputs& Inputs, const char* Variable, const QString& Home, const char* UnderHome)
{
    const QString value = Inputs.Environment(Variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    // For XDG_CONFIG_HOME set to "conf", which is relative, and a home of /home/u, this gives
    // /home/u/.config. Cleaning also mends a home of "/", which would otherwise give "//.config".
    return QDir::cleanPath(Home + "/" + UnderHome);
}

QString HomeFolder(const TFilePlaceInputs& Inputs)
{
    const QString home = Inputs.Environment("HOME");
    if (!home.isEmpty())
        return home;
    // The entry lies in storage that a later getpwuid call may overwrite, so its folder is copied
    // into a QString at once.
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return QString::fromLocal8Bit(entry->pw_dir);
    return QDir::rootPath();
}

// The installed defaults: the share folder beside the program's bin folder
// first (a relocated or staged install), then each data folder in turn.
QString FindDefaults(const TFilePlaceInputs& Inputs, const QString& ProgramFolder)
{
    // A program in /opt/q/bin gives /opt/q/share/quarnel. The ".." is resolved in the text alone,
    // without following links.
    QStringList candidates{QDir::cleanPath(ProgramFolder + "/../share/" + FolderName)};
    QString dataDirs = Inputs.Environment("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            candidates << QDir::cleanPath(dir + "/" + FolderName);
    // A folder counts only when it holds the settings file; the preset file is not looked for
    // here, so users of the result must check for it themselves.
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate + "/" + SettingsName).isFile())
            return candidate;
    return {};
}

// Returns an empty text on success and also when there is nothing to do: the target exists
// already, or the defaults lack this file. Only a copy that was tried and failed is reported.
std::string CopyMissing(const QString& From, const QString& To)
{
    if (QFileInfo::exists(To) || !QFileInfo(From).isFile())
        return {};
    // Copied under another name and renamed, so that a start cut short
    // never leaves half a file behind that would be taken for the user's.
    const QString part = To + ".part";
    // QFile::copy refuses to overwrite, so a part file left by an interrupted start would make
    // each later copy fail.
    QFile::remove(part);
    QFile source(From);
    if (!source.copy(part))
        return "Cannot copy " + From.toStdString() + " to " + To.toStdString() + ": " + source.errorString().toStdString();
    // The copy takes the installed file's modes, read-only for everyone;
    // the user's own copy must be writable by the user.
    QFile::setPermissions(part, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
            | QFileDevice::ReadOther);
    // QFile::rename does not replace an existing file either: one that appeared at the target
    // since the check above is kept, and the failure is reported.
    if (!QFile::rename(part, To)) {
        QFile::remove(part);
        return "Cannot create " + To.toStdString();
    }
    return {};
}

} // namespace

// Derived from the log's path, so the records follow the log whichever place was chosen.
QString TFilePlaces::RecordsFolder() const
{
    return QFileInfo(Log).absolutePath();
}

TFilePlaces LocateFiles(const TFilePlaceInputs& Inputs)
{
    TFilePlaces places;
    const auto inFolder = [&places](const QString& Folder) {
        const QDir dir(Folder);
        places.Settings = dir.filePath(SettingsName);
        places.Presets = dir.filePath(PresetsName);
        places.Log = dir.filePath(LogName);
    };
    const QString programFolder = QFileInfo(Inputs.Program).absolutePath();
    // Looked up before the place is chosen, because the early returns below must carry the
    // defaults too.
    places.Defaults = FindDefaults(Inputs, programFolder);
    if (!Inputs.GivenFolder.isEmpty()) {
        places.Place = TFilePlace::Given;
        // A relative folder is fixed against the current directory now, so a later change of
        // directory does not move the files. Whether it exists is not checked.
        inFolder(QFileInfo(Inputs.GivenFolder).absoluteFilePath());
        return places;
    }
    // The settings file alone decides; presets and log are then expected here even if they do not
    // exist yet.
    if (QFileInfo(QDir(programFolder).filePath(SettingsName)).isFile()) {
        places.Place = TFilePlace::BesideProgram;
        inFolder(programFolder);
        return places;
    }
    places.Place = TFilePlace::UserFolders;
    const QString home = HomeFolder(Inputs);
    places.Settings = BaseFolder(Inputs, "XDG_CONFIG_HOME", home, ".config") + "/" + FolderName + "/" + SettingsName;
    places.Presets = BaseFolder(Inputs, "XDG_DATA_HOME", home, ".local/share") + "/" + FolderName + "/" + PresetsName;
    places.Log = BaseFolder(Inputs, "XDG_STATE_HOME", home, ".local/state") + "/" + FolderName + "/" + LogName;
    return places;
}

// Needs a constructed QCoreApplication, which supplies the program's path.
TFilePlaceInputs ProcessFilePlaceInputs(const QString& GivenFolder)
{
    TFilePlaceInputs inputs;
    inputs.GivenFolder = GivenFolder;
    inputs.Program = QCoreApplication::applicationFilePath();
    inputs.Environment = [](const char* Name) { return QString::fromLocal8Bit(qgetenv(Name)); };
    return inputs;
}

// Carries on after a failure, so that one bad folder does not hide trouble with the others; an
// empty result means that nothing failed.
std::vector<std::string> PrepareFilePlaces(const TFilePlaces& Places)
{
    std::vector<std::string> failures;
    if (Places.Place != TFilePlace::UserFolders)
        return failures;
    for (const QString& file : {Places.Settings, Places.Presets, Places.Log}) {
        const QString folder = QFileInfo(file).absolutePath();
        // mkpath also succeeds for a folder that is there already, so this runs unchanged on each
        // start.
        if (!QDir().mkpath(folder))
            failures.push_back("Cannot create the folder " + folder.toStdString());
    }
    if (Places.Defaults.isEmpty())
        return failures;
    const QDir defaults(Places.Defaults);
    // The log has no default to copy; only its folder is made above.
    for (const auto& [name, target] : {std::pair{SettingsName, Places.Settings}, std::pair{PresetsName, Places.Presets}})
        if (std::string failure = CopyMissing(defaults.filePath(name), target); !failure.empty())
            failures.push_back(failure);
    return failures;
}

QString DescribeFilePlaces(const TFilePlaces& Places)
{
    const QString logFolder = QDir::toNativeSeparators(Places.RecordsFolder());
    // In these places all three files share one folder, so the log's folder stands for them all.
    if (Places.Place != TFilePlace::UserFolders)
        return QStringLiteral("Settings, presets, log and production records in %1").arg(logFolder);
    // The three paths are filled in by one call: with chained calls, a path that itself contains
    // "%2" would be taken for a placeholder.
    return QStringLiteral("Settings in %1, presets in %2, log and production records in %3")
        .arg(QDir::toNativeSeparators(Places.Settings), QDir::toNativeSeparators(Places.Presets), logFolder);
}

// Paths are kept as encodeName's bytes, the form in which Qt hands file names to the system.
std::vector<TOwnFile> OwnFiles(const QString& Settings, const QString& Presets, const QString& Log)
{
    std::vector<TOwnFile> own = {{"the settings file", QFile::encodeName(Settings).toStdString()},
        {"the preset file", QFile::encodeName(Presets).toStdString()}, {"the log", QFile::encodeName(Log).toStdString()}};
    for (const QString& record : TProductionRecordFile::BesideLog(Log).AllFiles())
        own.push_back({"a production record", QFile::encodeName(record).toStdString()});
    return own;
}

QString MissingSettingsAdvice(const QString& Settings, const QString& Defaults)
{
    const QString wanted = "Quarnel looks for its settings file at \"" + QDir::toNativeSeparators(Settings) + "\". ";
    const QString shipped = Defaults.isEmpty() ? QString() : QDir(Defaults).filePath(SettingsName);
    if (!shipped.isEmpty() && QFileInfo(shipped).isFile())
        return wanted + "Copy the default settings file \"" + QDir::toNativeSeparators(shipped) +
            "\" there and start Quarnel again.";
    return wanted + "No default settings file was found to copy there: reinstalling the quarnel package puts it "
        "back as \"" + PackageDefaults + "/" + SettingsName + "\"; copy it there and start Quarnel again.";
}

QString MissingPresetsAdvice(const QString& Presets, const QString& Defaults)
{
    // Checked apart from the settings file, since the defaults folder was picked without regard to
    // a preset file.
    const QString shipped = Defaults.isEmpty() ? QString() : QDir(Defaults).filePath(PresetsName);
    QString text = "An empty file is a preset file that holds no presets: create one as \"" +
        QDir::toNativeSeparators(Presets) + "\"";
    if (!shipped.isEmpty() && QFileInfo(shipped).isFile())
        text += " (or copy the package's empty \"" + QDir::toNativeSeparators(shipped) + "\" there)";
    return text + " and start Quarnel again.";
}
