#include "app/PresetStore.h"

#include "common/Common.h"
#include "common/FileLock.h"
#include "common/FileWrites.h"
#include "common/Windows1252.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

uint32_t ReadLittleEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
        static_cast<uint32_t>(p[3]) << 24;
}

void WriteLittleEndian32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string Describe(const QFile& File) { return File.errorString().toStdString(); }

using TRecordRefs = std::vector<const TPresetRecord*>;

TRecordRefs RefsOf(const std::vector<TPresetRecord>& Records)
{
    TRecordRefs refs;
    refs.reserve(Records.size());
    for (const TPresetRecord& r : Records)
        refs.push_back(&r);
    return refs;
}

void WriteRecords(QFile& File, const TRecordRefs& Records)
{
    for (const TPresetRecord* r : Records)
        if (File.write(reinterpret_cast<const char*>(r->Raw.data()), TPresetRecord::Size) != TPresetRecord::Size)
            throw EPresetFileError("Cannot write \"" + File.fileName().toStdString() + "\": " + Describe(File));
    // On disk before the next step relies on it (the backup before the new
    // file, the new file before it replaces the old).
    if (!File.flush() || ::fsync(File.handle()) != 0)
        throw EPresetFileError("Cannot write \"" + File.fileName().toStdString() + "\": " + Describe(File));
}

QByteArray Concatenated(const std::vector<TPresetRecord>& Records)
{
    QByteArray bytes;
    for (const TPresetRecord& r : Records)
        bytes.append(reinterpret_cast<const char*>(r.Raw.data()), TPresetRecord::Size);
    return bytes;
}

QByteArray EncodedPath(const std::string& FileName) { return QFile::encodeName(QString::fromStdString(FileName)); }

// A preset file as start-up finds it.
struct TFileLook {
    enum TState { Missing, Unreadable, Damaged, Empty, Whole } State = Missing;
    qint64 Size = 0;
    std::string Error;
    size_t Presets() const { return static_cast<size_t>(Size) / TPresetRecord::Size; }
    bool Usable() const { return State == Empty || State == Whole; }
    // "empty", "missing", ... for the operator.
    std::string Described() const
    {
        switch (State) {
        case Missing: return "missing";
        case Unreadable: return "unreadable (" + Error + ")";
        case Damaged:
            return "damaged (its size, " + std::to_string(Size) + " bytes, is not a whole number of presets)";
        case Empty: return "empty";
        case Whole: break;
        }
        return "whole";
    }
};

TFileLook Look(const std::string& FileName)
{
    TFileLook look;
    QFile file(QString::fromStdString(FileName));
    if (!file.exists())
        return look;
    if (!file.open(QIODevice::ReadOnly)) {
        look.State = TFileLook::Unreadable;
        look.Error = Describe(file);
        return look;
    }
    look.Size = file.readAll().size();
    if (file.error() != QFileDevice::NoError) {
        look.State = TFileLook::Unreadable;
        look.Error = Describe(file);
    } else if (look.Size % static_cast<qint64>(TPresetRecord::Size) != 0) {
        look.State = TFileLook::Damaged;
    } else {
        look.State = look.Size == 0 ? TFileLook::Empty : TFileLook::Whole;
    }
    return look;
}

std::string Quoted(const std::string& Text) { return "\"" + Text + "\""; }

// Lets Ms pass. On the main thread the event loop runs meanwhile, so that a
// window stays painted and its timers and devices are served; the
// operator's input is held back until the wait ends.
void PauseFor(uint32_t Ms)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(Ms), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

TPresetRecord TPresetRecord::FromBytes(const uint8_t* Bytes)
{
    TPresetRecord r;
    std::memcpy(r.Raw.data(), Bytes, Size);
    const size_t length = Bytes[0];
    r.Name.assign(reinterpret_cast<const char*>(Bytes + NameOffset), length);
    r.DeviceType = static_cast<int32_t>(ReadLittleEndian32(Bytes + DeviceTypeOffset));
    std::memcpy(r.Setup.data(), Bytes + SetupOffset, SetupSize);
    return r;
}

TPresetRecord TPresetRecord::Make(const std::string& Name1252, int32_t DeviceType, const std::array<uint8_t, SetupSize>& Setup)
{
    TPresetRecord r;
    r.Name = Name1252.substr(0, MaxNameLength);
    r.DeviceType = DeviceType;
    r.Setup = Setup;
    r.Raw.fill(0);
    r.Raw[0] = static_cast<uint8_t>(r.Name.size());
    std::memcpy(r.Raw.data() + NameOffset, r.Name.data(), r.Name.size());
    WriteLittleEndian32(r.Raw.data() + DeviceTypeOffset, static_cast<uint32_t>(DeviceType));
    std::memcpy(r.Raw.data() + SetupOffset, Setup.data(), SetupSize);
    static_assert(ReservedOffset + 68 == DeviceTypeOffset, "reserved bytes end where the device type begins");
    return r;
}

TPresetStore::TPresetStore(std::string FileName) : File(std::move(FileName)) {}

std::string TPresetStore::BackupFileName() const
{
    const QFileInfo info(QString::fromStdString(File));
    return info.dir().filePath("Backup of " + info.fileName()).toStdString();
}

std::string TPresetStore::TempFileName() const { return File + ".saving"; }

bool TPresetStore::NameLess(const std::string& A, const std::string& B)
{
    return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(),
        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

std::vector<TPresetRecord> TPresetStore::ReadAll(const std::string& FileName) const
{
    QFile file(QString::fromStdString(FileName));
    if (!file.open(QIODevice::ReadOnly))
        throw EPresetFileError("Cannot open the preset file \"" + FileName + "\": " + Describe(file) +
            ". Check that the file is there and that this user may read and write it.");
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EPresetFileError("Cannot read the preset file \"" + FileName + "\": " + Describe(file));
    // A torn write or a foreign file: refuse to touch it rather than guess.
    if (content.size() % static_cast<qsizetype>(TPresetRecord::Size) != 0)
        throw EPresetFileError("The preset file \"" + FileName + "\" is damaged: its size (" +
            std::to_string(content.size()) + " bytes) is not a whole number of presets. It was left unchanged; put back a copy of it that you keep, or "
            "move it away and start from an empty preset file.");
    std::vector<TPresetRecord> records;
    for (qsizetype at = 0; at < content.size(); at += static_cast<qsizetype>(TPresetRecord::Size))
        records.push_back(TPresetRecord::FromBytes(reinterpret_cast<const uint8_t*>(content.constData() + at)));
    return records;
}

std::vector<std::string> TPresetStore::List(int32_t DeviceType) const
{
    std::vector<std::string> names;
    for (const TPresetRecord& r : ReadAll(File))
        if (r.DeviceType == DeviceType)
            names.push_back(Windows1252ToUtf8(r.Name));
    return names;
}

std::vector<TPresetEntry> TPresetStore::ListWithUntyped(int32_t DeviceType) const
{
    const std::vector<TPresetRecord> records = ReadAll(File);
    std::set<std::string> taken; // names the type has, or already listed untyped
    for (const TPresetRecord& r : records)
        if (r.DeviceType == DeviceType)
            taken.insert(r.Name);
    std::vector<TPresetEntry> entries;
    for (const TPresetRecord& r : records) {
        if (r.DeviceType == DeviceType)
            entries.push_back({Windows1252ToUtf8(r.Name), DeviceType == TPresetRecord::NoDeviceType});
        else if (r.DeviceType == TPresetRecord::NoDeviceType && taken.insert(r.Name).second)
            entries.push_back({Windows1252ToUtf8(r.Name), true});
    }
    return entries;
}

std::string PresetNameFault(const std::string& Name, TPresetNameSource Source)
{
    std::string name;
    if (!Utf8ToWindows1252(Name, name))
        return "holds characters that the preset file cannot store (Windows-1252 only)";
    // Spaces, the no-break space and control characters show nothing: such
    // a name would stand in the selector and in listings as an empty line.
    const auto shows = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b > 0x20 && b != 0x7F && b != 0xA0 && b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D;
    };
    if (std::none_of(name.begin(), name.end(), shows))
        return name.empty() ? "is empty" : "is blank (only spaces or other characters that do not show)";
    // A control character shows as nothing in the list, and on a terminal
    // it acts instead (clears the screen, retitles the window).
    if (Source == TPresetNameSource::Typed)
        if (const std::string control = FirstControlCharacter(Name); !control.empty())
            return "holds the control character " + control + ", which does not show as text";
    return std::string();
}

std::string PresetNameProblem(const std::string& Name)
{
    const std::string fault = PresetNameFault(Name);
    if (fault.empty())
        return fault;
    return (Name.empty() ? std::string("The preset name ") : "The preset name \"" + EscapeControls(Name) + "\" ") + fault +
        ". Please choose another name.";
}

std::string TPresetStore::EncodeName(const std::string& Utf8Name) const
{
    if (const std::string problem = PresetNameProblem(Utf8Name); !problem.empty())
        throw EPresetFileError(problem);
    std::string name;
    Utf8ToWindows1252(Utf8Name, name);
    return name.substr(0, TPresetRecord::MaxNameLength);
}

bool TPresetStore::Load(int32_t DeviceType, const std::string& Name, std::array<uint8_t, TPresetRecord::SetupSize>& Setup) const
{
    std::string name;
    if (!Utf8ToWindows1252(Name, name))
        return false;
    const TPresetRecord* typed = nullptr;
    const TPresetRecord* untyped = nullptr;
    const std::vector<TPresetRecord> records = ReadAll(File);
    for (const TPresetRecord& r : records) {
        if (r.Name != name)
            continue;
        if (r.DeviceType == DeviceType)
            typed = &r;
        else if (r.DeviceType == TPresetRecord::NoDeviceType)
            untyped = &r;
    }
    const TPresetRecord* found = typed ? typed : untyped;
    if (found)
        Setup = found->Setup;
    return found != nullptr;
}

void TPresetStore::Save(const std::string& Name, int32_t DeviceType, const std::array<uint8_t, TPresetRecord::SetupSize>& Setup)
{
    // A preset stored without a device type is listed under none of them.
    if (DeviceType < 0)
        throw EPresetFileError("Choose a device type before saving the preset \"" + Name +
            "\": a preset is stored for the selected device type.");
    const TPresetRecord added = TPresetRecord::Make(EncodeName(Name), DeviceType, Setup);
    TFileLock lock;
    WaitForLock(lock, "The preset \"" + Name + "\" was not saved.");
    const std::vector<TPresetRecord> old = ReadAll(File);
    TRecordRefs updated;
    bool written = false;
    for (const TPresetRecord& r : old) {
        if (!written && !NameLess(r.Name, added.Name)) {
            updated.push_back(&added);
            written = true;
        }
        if (r.Name != added.Name)
            updated.push_back(&r);
    }
    if (!written)
        updated.push_back(&added);
    Rewrite(old, updated);
}

void TPresetStore::Remove(const std::string& Name)
{
    // A name the file cannot hold names no preset in it; its bytes as they
    // are could still spell a stored name in Windows-1252, so they are not
    // looked for.
    std::string name;
    if (!Utf8ToWindows1252(Name, name))
        throw EPresetFileError("No preset is named \"" + Name +
            "\": the name holds characters that the preset file cannot store. Nothing was removed.");
    name = name.substr(0, TPresetRecord::MaxNameLength);
    TFileLock lock;
    WaitForLock(lock, "Nothing was removed.");
    const std::vector<TPresetRecord> old = ReadAll(File);
    TRecordRefs kept;
    for (const TPresetRecord& r : old)
        if (r.Name != name)
            kept.push_back(&r);
    Rewrite(old, kept);
}

void TPresetStore::Import(const std::vector<TPresetRecord>& Records, const TImportCheck& Check)
{
    std::set<std::string> names;
    for (const TPresetRecord& r : Records)
        names.insert(r.Name);
    TFileLock lock;
    WaitForLock(lock, "Nothing was imported.");
    const std::vector<TPresetRecord> old = ReadAll(File);
    if (Check)
        Check(old);
    TRecordRefs kept;
    for (const TPresetRecord& r : old)
        if (!names.count(r.Name))
            kept.push_back(&r);
    // Each goes before the first kept record whose name is not less than its
    // own. The file need not be in name order, but the greatest name up to
    // each kept record only grows, and the first kept record not less than a
    // name is the first whose greatest name so far is not: a binary search.
    std::vector<const std::string*> greatest(kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
        greatest[i] = i > 0 && NameLess(kept[i]->Name, *greatest[i - 1]) ? greatest[i - 1] : &kept[i]->Name;
    std::vector<std::pair<size_t, size_t>> places; // place among the kept, position in Records
    places.reserve(Records.size());
    for (size_t j = 0; j < Records.size(); ++j) {
        const auto at = std::lower_bound(greatest.begin(), greatest.end(), Records[j].Name,
            [](const std::string* Greatest, const std::string& Name) { return NameLess(*Greatest, Name); });
        places.emplace_back(static_cast<size_t>(at - greatest.begin()), j);
    }
    // Those of one place keep the order given.
    std::sort(places.begin(), places.end());
    TRecordRefs updated;
    updated.reserve(kept.size() + Records.size());
    auto next = places.begin();
    for (size_t i = 0; i <= kept.size(); ++i) {
        for (; next != places.end() && next->first == i; ++next)
            updated.push_back(&Records[next->second]);
        if (i < kept.size())
            updated.push_back(kept[i]);
    }
    Rewrite(old, updated);
}

void TPresetStore::WaitForLock(TFileLock& Lock, const std::string& Outcome) const
{
    const uint32_t start = GetTickCount();
    // A change takes milliseconds; the pauses grow to a few tens of them so
    // that a long wait costs next to nothing.
    uint32_t pause = 1;
    while (Lock.TryTake(File) == TFileLock::Busy) {
        if (TicksSince(start) >= LockWaitMs) {
            const std::string holder =
                Lock.Holder() > 0 ? " (" + TFileLock::ProcessText(Lock.Holder()) + ")" : std::string();
            const uint32_t seconds = std::max<uint32_t>(1, (LockWaitMs + 500) / 1000);
            throw EPresetFileError("Another program" + holder + " has been changing the presets in " + Quoted(File) +
                " for more than " + std::to_string(seconds) + (seconds == 1 ? " second. " : " seconds. ") + Outcome +
                " Try again once that program has finished or has been closed.");
        }
        PauseFor(pause);
        pause = std::min<uint32_t>(pause * 2, 32);
    }
}

void TPresetStore::WriteNew(const std::string& FileName, const TRecordRefs& Records) const
{
    QFile file(QString::fromStdString(FileName));
    // NewOnly neither follows a link nor writes into a file someone else made.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw EPresetFileError("Cannot create " + Quoted(FileName) + ": " + Describe(file));
    try {
        WriteRecords(file, Records);
    } catch (...) {
        file.close();
        file.remove();
        throw;
    }
    file.close();
}

void TPresetStore::Rewrite(const std::vector<TPresetRecord>& Old, const TRecordRefs& New)
{
    const std::string backupName = BackupFileName();
    // Found while this program holds the lock, a backup belongs to a save
    // that did not finish, by a program that ended during it: never lose it.
    if (QFile::exists(QString::fromStdString(backupName)))
        throw EPresetFileError(Quoted(backupName) + " is left from a save that did not finish and may hold presets "
            "that " + Quoted(File) + " lacks. Check both files and remove the backup before changing presets.");
    try {
        WriteNew(backupName, RefsOf(Old));
    } catch (const EPresetFileError& e) {
        throw EPresetFileError(std::string(e.what()) + ". " + Quoted(File) + " was left unchanged; presets can be "
            "changed once this user may create files in its folder.");
    }
    if (BeforeRewrite)
        BeforeRewrite();

    // The new content goes to a file beside the old one and replaces it in
    // one rename: the preset file is the old content or the new, never less.
    const std::string temp = TempFileName();
    try {
        QFile::remove(QString::fromStdString(temp)); // left by a crash; never the only copy
        WriteNew(temp, New);
        QFile::setPermissions(QString::fromStdString(temp), QFile::permissions(QString::fromStdString(File)));
        if (::rename(EncodedPath(temp).constData(), EncodedPath(File).constData()) != 0)
            throw EPresetFileError("Cannot replace the preset file " + Quoted(File) + ": " + std::strerror(errno) + ".");
    } catch (const EPresetFileError& e) {
        QFile::remove(QString::fromStdString(temp));
        QFile current(QString::fromStdString(File));
        if (current.open(QIODevice::ReadOnly) && current.readAll() == Concatenated(Old)) {
            QFile::remove(QString::fromStdString(backupName));
            throw EPresetFileError(std::string(e.what()) + " " + Quoted(File) + " was left unchanged.");
        }
        throw EPresetFileError(std::string(e.what()) + " The former presets are kept in " + Quoted(backupName) + ".");
    }
    SyncFolderOf(File);
    if (!QFile::remove(QString::fromStdString(backupName)))
        throw EPresetFileError("Cannot delete the backup file " + Quoted(backupName) + ".");
}

TPresetRecovery TPresetStore::Reconcile()
{
    TPresetRecovery recovery;
    // Another program's save in progress leaves the same files: wait for it.
    TFileLock lock;
    try {
        WaitForLock(lock, "A save that did not finish was not looked for.");
    } catch (const EPresetFileError& e) {
        recovery.Message = e.what();
        return recovery;
    }
    QFile::remove(QString::fromStdString(TempFileName())); // never renamed, so never the only copy
    const std::string backupName = BackupFileName();
    if (!QFile::exists(QString::fromStdString(backupName)))
        return recovery;

    const TFileLook file = Look(File);
    const TFileLook backup = Look(backupName);
    const std::string unfinished = Quoted(backupName) + " is left from a save that did not finish";
    auto keepBoth = [&](const std::string& Why) {
        recovery.Outcome = TPresetRecovery::BothKept;
        recovery.Message = Why + " Both files were left as they are, and presets cannot be changed while the backup "
            "is there. Put back a copy of the preset file that you keep, or delete the backup to go on without the "
            "presets it holds.";
        return recovery;
    };

    // Whole and holding presets: the save either never touched it or
    // finished, and the backup is only the older content.
    const bool backupEmptyAsWell = file.State == TFileLook::Empty && backup.State == TFileLook::Empty;
    if (file.State == TFileLook::Whole || backupEmptyAsWell) {
        if (!QFile::remove(QString::fromStdString(backupName))) {
            recovery.Outcome = TPresetRecovery::BothKept;
            recovery.Message = unfinished + ", and it cannot be deleted. Presets cannot be changed until it is gone; "
                "delete it (" + Quoted(File) + " is whole).";
            return recovery;
        }
        recovery.Outcome = TPresetRecovery::BackupDropped;
        return recovery;
    }
    if (file.State == TFileLook::Unreadable)
        return keepBoth(unfinished + ", and " + Quoted(File) + " is " + file.Described() + ".");
    if (!backup.Usable())
        return keepBoth(unfinished + ", but the backup is " + backup.Described() + " and " + Quoted(File) + " is " +
            file.Described() + ".");

    // The backup holds the presets as they were before that save. Renaming
    // puts them back and removes the backup in one step.
    if (::rename(EncodedPath(backupName).constData(), EncodedPath(File).constData()) != 0)
        return keepBoth(unfinished + ", and " + Quoted(File) + " is " + file.Described() +
            ", but the backup cannot be put in its place: " + std::strerror(errno) + ".");
    SyncFolderOf(File);
    recovery.Outcome = TPresetRecovery::Restored;
    recovery.RestoredPresets = backup.Presets();
    const size_t count = recovery.RestoredPresets;
    recovery.Message = "After a save that did not finish, " + Quoted(File) + " was " + file.Described() +
        ". It was restored from " + Quoted(backupName) + ", which holds " +
        (count == 0 ? std::string("no presets") : count == 1 ? std::string("1 preset") : std::to_string(count) + " presets") +
        ". The change being saved then was not stored: check the preset you changed last.";
    return recovery;
}
