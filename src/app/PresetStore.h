#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class TFileLock;

// One preset as the file holds it: 528 bytes, no header, little-endian.
//   0     name length (0..255)
//   1     name, 255 bytes of Windows-1252, zeros after the name
//   256   68 reserved bytes, zeros
//   324   device type, signed 32-bit
//   328   the 200-byte monitor setup record
struct TPresetRecord {
    static constexpr size_t Size = 528;
    static constexpr size_t SetupSize = 200;
    static constexpr size_t MaxNameLength = 255;
    // Where each part lies in the stored bytes.
    static constexpr size_t NameOffset = 1;
    static constexpr size_t ReservedOffset = 256;
    static constexpr size_t DeviceTypeOffset = 324;
    static constexpr size_t SetupOffset = 328;
    // The device type of a record stored while no device type was known.
    static constexpr int32_t NoDeviceType = -1;

    std::string Name; // Windows-1252 bytes, at most 255
    int32_t DeviceType = -1;
    std::array<uint8_t, SetupSize> Setup{};
    // The bytes as read, so that a record copied to a new file is copied whole.
    std::array<uint8_t, Size> Raw{};

    static TPresetRecord FromBytes(const uint8_t* Bytes);
    // A new record: zeros after the name and in the reserved bytes.
    static TPresetRecord Make(const std::string& Name1252, int32_t DeviceType, const std::array<uint8_t, SetupSize>& Setup);
};

// The device types a preset is made for: the monitors whose settings the
// setup record holds. Other families code settings of the same names
// differently (or take none), so a preset never goes into them.
inline constexpr int32_t PresetDeviceTypes[] = {33, 34};
inline bool TakesPresets(int32_t DeviceType)
{
    for (int32_t type : PresetDeviceTypes)
        if (type == DeviceType)
            return true;
    return false;
}

class EPresetFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a preset name comes from. A name typed (in the window's dialog, on
// the command line) may hold no control character. A preset file may hold
// one (written by an older program), and a preset text carries it in its
// \xHH form, so that such a preset comes back as it was exported.
enum class TPresetNameSource { Typed, Stored };

// What is wrong with Name (UTF-8) as the name of a stored preset, as the end
// of a sentence that starts with "the name": empty or blank (nothing would
// show in a list), characters the file's Windows-1252 cannot hold, or, typed,
// a control character. Empty when the file can hold it (a longer name is cut
// to 255 bytes on saving). The one rule for the dialog, the store, an import
// and the command line.
std::string PresetNameFault(const std::string& Name, TPresetNameSource Source = TPresetNameSource::Typed);
// The same for the operator, as a whole sentence; empty when Name will do.
std::string PresetNameProblem(const std::string& Name);

// One name in a preset list. An untyped preset (device type -1, as a faulty
// selector once stored them) is offered under every device type until it is
// saved under one.
struct TPresetEntry {
    std::string Name; // UTF-8
    bool Untyped = false;
    bool operator==(const TPresetEntry& Other) const { return Name == Other.Name && Untyped == Other.Untyped; }
};

// What start-up found of a save that did not finish, and what it did.
struct TPresetRecovery {
    enum TOutcome {
        Nothing,      // no backup was left
        BackupDropped, // the preset file was whole: the backup went
        Restored,     // the backup replaced an empty, damaged or missing file
        BothKept,     // neither could be trusted: both stay for the operator
    };
    TOutcome Outcome = Nothing;
    size_t RestoredPresets = 0;
    std::string Message; // for the operator; empty when there is nothing to say
};

// The preset file beside the executable. Every change keeps the former
// content in a backup file, writes the new content to a file beside it and
// renames that over the preset file, so that the preset file is always whole
// whenever the program stops. Names are UTF-8 here and Windows-1252 in the
// file. Every operation opens the file only for its own length; failures
// raise EPresetFileError with a message for the operator and leave the file
// as it was (or, should it have changed under the rewrite, the backup beside
// it). Programs that share the file take turns: a change holds the file's
// TFileLock from reading the file to the end of its rewrite, and one that
// finds another program changing it waits, then reads what that one stored.
class TPresetStore {
public:
    explicit TPresetStore(std::string FileName);

    const std::string& FileName() const { return File; }
    std::string BackupFileName() const;
    // The new content is written here before it is renamed over the file.
    std::string TempFileName() const;

    // Names of the presets of DeviceType, in file order.
    std::vector<std::string> List(int32_t DeviceType) const;
    // What the operator may pick under DeviceType, in file order: its
    // presets, and the untyped presets whose names it does not use.
    std::vector<TPresetEntry> ListWithUntyped(int32_t DeviceType) const;
    // The last record of DeviceType named Name, else the last untyped record
    // of that name; false when there is neither.
    bool Load(int32_t DeviceType, const std::string& Name, std::array<uint8_t, TPresetRecord::SetupSize>& Setup) const;
    // Stores Setup under Name (cut to 255 characters) for DeviceType,
    // replacing every record of that name whatever its type, in name order.
    // A preset without a device type is refused.
    void Save(const std::string& Name, int32_t DeviceType, const std::array<uint8_t, TPresetRecord::SetupSize>& Setup);
    // Deletes every record named Name. A name the file cannot hold is
    // refused: it removes nothing.
    void Remove(const std::string& Name);

    // Every record, in file order.
    std::vector<TPresetRecord> Records() const { return ReadAll(File); }
    // Stores Records whole, byte for byte, in one rewrite: they replace every
    // record of their names, whatever its type. Each goes before the first
    // record left in place whose name is not less than its own; those of one
    // place keep the order given, so that records imported into an empty
    // file keep their order. Check, when given, sees the records stored as
    // the rewrite starts (another program may have stored some since the
    // caller last read them) and refuses by throwing, before anything is
    // written: names that an import found free, or asked about, are looked
    // at again there.
    using TImportCheck = std::function<void(const std::vector<TPresetRecord>& Stored)>;
    void Import(const std::vector<TPresetRecord>& Records, const TImportCheck& Check = {});

    // Settles what a save that did not finish left behind; runs at start-up,
    // before anything reads the file. The preset file wins whenever it is
    // whole and holds presets; the backup is put back only over an empty,
    // damaged or missing file; a leftover new file is removed. A backup that
    // is damaged itself is kept, with the file, for the operator to decide.
    TPresetRecovery Reconcile();

    // Runs after the backup is written, before the file is rewritten; tests
    // use it to make the rewrite fail.
    std::function<void()> BeforeRewrite;

    // How long a change waits for another program's change of the file to
    // end before it gives up. The wait keeps the event loop running, so a
    // window stays painted and its timers run, but holds the operator's
    // input back: a click could start a second change in this program.
    uint32_t LockWaitMs = 60000;

    // Name order of the file: bytes compared as unsigned, a prefix first.
    static bool NameLess(const std::string& A1252, const std::string& B1252);

private:
    std::vector<TPresetRecord> ReadAll(const std::string& FileName) const;
    // Writes Records to a file that must not exist yet, on disk when it returns.
    void WriteNew(const std::string& FileName, const std::vector<const TPresetRecord*>& Records) const;
    // Keep the old content in the backup, write the new, drop the backup.
    // New points into Old and into the records being added.
    void Rewrite(const std::vector<TPresetRecord>& Old, const std::vector<const TPresetRecord*>& New);
    // Takes Lock for a change, waiting while another program holds it;
    // raises EPresetFileError ending with Outcome when it waited LockWaitMs.
    void WaitForLock(TFileLock& Lock, const std::string& Outcome) const;
    std::string EncodeName(const std::string& Utf8Name) const;

    std::string File;
};
