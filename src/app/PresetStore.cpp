#include "app/PresetStore.h"

#include "common/Windows1252.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

#include <unistd.h>

namespace {

constexpr size_t NameOffset = 1;
constexpr size_t ReservedOffset = 256;
constexpr size_t DeviceTypeOffset = 324;
constexpr size_t SetupOffset = 328;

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

void WriteRecords(QFile& File, const std::vector<TPresetRecord>& Records)
{
    for (const TPresetRecord& r : Records)
        if (File.write(reinterpret_cast<const char*>(r.Raw.data()), TPresetRecord::Size) != TPresetRecord::Size)
            throw EPresetFileError("Cannot write \"" + File.fileName().toStdString() + "\": " + Describe(File));
    // On disk before the next step relies on it (the backup before the rewrite).
    if (!File.flush() || ::fsync(File.handle()) != 0)
        throw EPresetFileError("Cannot write \"" + File.fileName().toStdString() + "\": " + Describe(File));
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

bool TPresetStore::NameLess(const std::string& A, const std::string& B)
{
    return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(),
        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

std::vector<TPresetRecord> TPresetStore::ReadAll(const std::string& FileName) const
{
    QFile file(QString::fromStdString(FileName));
    if (!file.open(QIODevice::ReadOnly))
        throw EPresetFileError("Cannot open the preset file \"" + FileName + "\": " + Describe(file));
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EPresetFileError("Cannot read the preset file \"" + FileName + "\": " + Describe(file));
    // A torn write or a foreign file: refuse to touch it rather than guess.
    if (content.size() % static_cast<qsizetype>(TPresetRecord::Size) != 0)
        throw EPresetFileError("The preset file \"" + FileName + "\" is damaged: its size (" +
            std::to_string(content.size()) + " bytes) is not a whole number of presets. It was left unchanged.");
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

std::string TPresetStore::EncodeName(const std::string& Utf8Name) const
{
    std::string name;
    if (!Utf8ToWindows1252(Utf8Name, name))
        throw EPresetFileError("The preset name \"" + Utf8Name +
            "\" holds characters that the preset file cannot store. Please choose another name.");
    return name.substr(0, TPresetRecord::MaxNameLength);
}

bool TPresetStore::Load(int32_t DeviceType, const std::string& Name, std::array<uint8_t, TPresetRecord::SetupSize>& Setup) const
{
    std::string name;
    if (!Utf8ToWindows1252(Name, name))
        return false;
    bool found = false;
    for (const TPresetRecord& r : ReadAll(File)) {
        if (r.DeviceType == DeviceType && r.Name == name) {
            Setup = r.Setup;
            found = true;
        }
    }
    return found;
}

void TPresetStore::Save(const std::string& Name, int32_t DeviceType, const std::array<uint8_t, TPresetRecord::SetupSize>& Setup)
{
    const TPresetRecord added = TPresetRecord::Make(EncodeName(Name), DeviceType, Setup);
    const std::vector<TPresetRecord> old = ReadAll(File);
    std::vector<TPresetRecord> updated;
    bool written = false;
    for (const TPresetRecord& r : old) {
        if (!written && !NameLess(r.Name, added.Name)) {
            updated.push_back(added);
            written = true;
        }
        if (r.Name != added.Name)
            updated.push_back(r);
    }
    if (!written)
        updated.push_back(added);
    Rewrite(old, updated);
}

void TPresetStore::Remove(const std::string& Name)
{
    std::string name;
    if (!Utf8ToWindows1252(Name, name))
        name = Name; // cannot be in the file; the rewrite keeps everything
    name = name.substr(0, TPresetRecord::MaxNameLength);
    const std::vector<TPresetRecord> old = ReadAll(File);
    std::vector<TPresetRecord> kept;
    for (const TPresetRecord& r : old)
        if (r.Name != name)
            kept.push_back(r);
    Rewrite(old, kept);
}

void TPresetStore::Rewrite(const std::vector<TPresetRecord>& Old, const std::vector<TPresetRecord>& New)
{
    const std::string backupName = BackupFileName();
    // A backup left by a rewrite that failed holds the only good copy.
    if (QFile::exists(QString::fromStdString(backupName)))
        throw EPresetFileError("\"" + backupName + "\" is left from a save that did not finish and may hold presets "
            "that \"" + File + "\" lacks. Check both files and remove the backup before changing presets.");
    {
        QFile backup(QString::fromStdString(backupName));
        if (!backup.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw EPresetFileError("Cannot create the backup file \"" + backupName + "\": " + Describe(backup));
        try {
            WriteRecords(backup, Old);
        } catch (...) {
            backup.close();
            backup.remove();
            throw;
        }
        backup.close();
    }
    if (BeforeRewrite)
        BeforeRewrite();
    QFile file(QString::fromStdString(File));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EPresetFileError("Cannot write the preset file \"" + File + "\": " + Describe(file) +
            " The former presets are kept in \"" + backupName + "\".");
    try {
        WriteRecords(file, New);
    } catch (const EPresetFileError& e) {
        throw EPresetFileError(std::string(e.what()) + " The former presets are kept in \"" + backupName + "\".");
    }
    file.close();
    if (!QFile::remove(QString::fromStdString(backupName)))
        throw EPresetFileError("Cannot delete the backup file \"" + backupName + "\".");
}
