#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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

    std::string Name; // Windows-1252 bytes, at most 255
    int32_t DeviceType = -1;
    std::array<uint8_t, SetupSize> Setup{};
    // The bytes as read, so that a record copied to a new file is copied whole.
    std::array<uint8_t, Size> Raw{};

    static TPresetRecord FromBytes(const uint8_t* Bytes);
    // A new record: zeros after the name and in the reserved bytes.
    static TPresetRecord Make(const std::string& Name1252, int32_t DeviceType, const std::array<uint8_t, SetupSize>& Setup);
};

class EPresetFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The preset file beside the executable, rewritten through a backup file at
// every change. Names are UTF-8 here and Windows-1252 in the file. Every
// operation opens the file only for its own length; failures raise
// EPresetFileError with a message for the operator and leave the file as it
// was (or, should the rewrite itself fail, the backup beside it).
class TPresetStore {
public:
    explicit TPresetStore(std::string FileName);

    const std::string& FileName() const { return File; }
    std::string BackupFileName() const;

    // Names of the presets of DeviceType, in file order.
    std::vector<std::string> List(int32_t DeviceType) const;
    // The last record of DeviceType named Name; false when there is none.
    bool Load(int32_t DeviceType, const std::string& Name, std::array<uint8_t, TPresetRecord::SetupSize>& Setup) const;
    // Stores Setup under Name (cut to 255 characters) for DeviceType,
    // replacing every record of that name whatever its type, in name order.
    void Save(const std::string& Name, int32_t DeviceType, const std::array<uint8_t, TPresetRecord::SetupSize>& Setup);
    // Deletes every record named Name.
    void Remove(const std::string& Name);

    // Runs after the backup is written, before the file is rewritten; tests
    // use it to make the rewrite fail.
    std::function<void()> BeforeRewrite;

    // Name order of the file: bytes compared as unsigned, a prefix first.
    static bool NameLess(const std::string& A1252, const std::string& B1252);

private:
    std::vector<TPresetRecord> ReadAll(const std::string& FileName) const;
    // Keep the old content in the backup, write the new, drop the backup.
    void Rewrite(const std::vector<TPresetRecord>& Old, const std::vector<TPresetRecord>& New);
    std::string EncodeName(const std::string& Utf8Name) const;

    std::string File;
};
