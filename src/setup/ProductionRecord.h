#pragma once

#include "common/SettingsFile.h"
#include "setup/CommonFrameRecords.h"
#include "setup/KalvexProVerify.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The production record: one line for every Program and Verify, appended to
// a file per day beside the log, so that a line of monitors programmed one
// after another can be traced unit by unit afterwards. QtCore only: the
// window and the command line write the same record.
//
// The file is CSV (RFC 4180 quoting, UTF-8, lines ended by LF) with a header
// line, because the people who read it open it in a spreadsheet. The one
// nested field, the differences of a failed Verify, is a JSON array in its
// cell, so that names and values that hold commas or colons read back exactly.

enum class TProductionOperation : uint8_t { Program, Verify };

// This program's version, as records name it.
std::string QuarnelVersion();

struct TProductionRecord {
    QDateTime Time;              // written to the second, with its UTC offset
    std::string ProgramVersion;
    std::string Port;            // "COM1", or a kit's serial number
    int32_t Address = 0;         // bus address
    int32_t DeviceType = -1;     // the device's type code
    std::string Model;           // the model name the settings file gives the type
    std::string FirmwareVersion;
    // The device's own identification, empty where its family has none.
    std::string SerialNumber;
    std::string DeviceName;
    std::string Preset;                    // the preset's name
    std::optional<uint32_t> PresetChecksum; // PresetCodesChecksum of its codes
    bool HistoryCleared = false;
    bool Locked = false;
    TProductionOperation Operation = TProductionOperation::Program;
    bool Success = false;
    std::string Message;                      // why it failed; empty on success
    std::vector<TSettingDifference> Differences; // a failed Verify's, in slot order
    // The columns added later, at the end of the line; records of the first
    // layout read back with these defaults.
    bool StoredPreset = true;   // the settings were the stored preset's
    std::string SettingsOrigin; // where they came from when not ("modified: read from COM1:1")
    int32_t Repeats = 0;        // settings groups sent again after a lost or spoilt acknowledgement
    std::string Cause;          // the failing step's cause, as the log's line after Message
};

// CRC-32 as zlib and Ethernet compute it (reflected polynomial 0xEDB88320,
// start and final XOR 0xFFFFFFFF): "123456789" gives 0xCBF43926.
uint32_t Crc32(const uint8_t* Data, size_t Size);

// The preset's fingerprint in the record: CRC-32 of its 42 setting codes in
// slot order (the order of KalvexProSettings), each as four bytes
// little-endian; the reserved slots are not part of it. Two presets with the
// same settings have the same checksum whatever their names.
uint32_t PresetCodesChecksum(const TKalvexProSetupRecord& Preset);

// One field as CSV writes it: in double quotes, with each quote doubled,
// when it holds a comma, a quote, a line feed or a carriage return.
std::string CsvField(const std::string& Text);

// A record's text as a spreadsheet may take it: a text that a spreadsheet
// would run as a formula (it begins with =, +, @, a tab, a carriage return,
// or - without being a number), or that begins with ', gets a leading '.
// Device names and preset names come from outside, so none of them may run
// as a formula in the program that opens the file. The reader takes the '
// off again, so every text reads back as it was.
std::string SpreadsheetText(const std::string& Text);
std::string FromSpreadsheetText(const std::string& Field);

// The header line and a record's line, each ended by LF.
std::string ProductionRecordHeader();
// The header of the first layout, before the columns from "Stored preset" on
// were added; its files are read, never written to again.
std::string FirstProductionRecordHeader();
std::string ProductionRecordLine(const TProductionRecord& Record);

// Reads a production record file back, in either layout (each line by its
// number of fields). A line that is a header is skipped wherever it stands,
// so a file that two programs started at once still reads. False, with the
// reason in Error, when the file cannot be read or a record does not parse
// (its line number is named).
bool ReadProductionRecords(const QString& FileName, std::vector<TProductionRecord>& Records, std::string& Error);

// The day's files in one folder: "Production-YYYY-MM-DD.csv", dated by the
// local day of the record's time. A day's file that begins with another
// header than this program's (one written before columns were added) is
// left as it is and the day goes on in "Production-YYYY-MM-DD-2.csv", then
// "-3" and so on, so that no file mixes two layouts.
class TProductionRecordFile {
public:
    explicit TProductionRecordFile(QString Folder) : Dir(std::move(Folder)) {}
    // The files beside the log file.
    static TProductionRecordFile BesideLog(const QString& LogFileName);

    const QString& Folder() const { return Dir; }
    // The day's first file.
    QString FileNameFor(const QDate& Day) const;
    // The day's Number-th file (1 is the first).
    QString FileNameFor(const QDate& Day, int Number) const;
    // The day's files that exist, in order.
    std::vector<QString> FilesOf(const QDate& Day) const;
    // Every day's file there.
    std::vector<QString> AllFiles() const;

    // Appends the record to its day's file, creating the file with the
    // header line first. Empty when the record was written; otherwise the
    // reason, with the file's name (no permission, disk full), for the caller
    // to report.
    //
    // The record reaches the file in one write() to a descriptor opened with
    // O_APPEND, so that a crash never leaves half a line and writers in other
    // processes never split it. Writers also hold an exclusive flock() on the
    // file while they write: the one that finds it empty writes the header and
    // its record together, so two programs that start a new day's file at once
    // leave one header, first. A write cut short (disk full) is cut back off
    // the file under that lock, so no torn line remains either. A kill can
    // still cut a long write short between two pages: the next writer finds
    // the file ending in a partial record (read whole, under the lock, with
    // CSV's quoting) and cuts it off before it writes, while a last line that
    // lacks only its line feed is ended and kept.
    [[nodiscard]] std::string Append(const TProductionRecord& Record) const;

private:
    // Append to one file; OtherLayout when the file begins with another
    // header, and nothing was written.
    static std::string AppendTo(const QString& Name, const TProductionRecord& Record, bool& OtherLayout);

    QString Dir;
};

// The key in the [Application] section of Quarnel.ini that turns the record
// off. The record is kept unless the value is FALSE (in any letter case): a
// missing line or a mistyped value keeps it, since a unit left unrecorded
// cannot be traced later.
constexpr const char* ProductionRecordSetting = "Production record";
bool ProductionRecordEnabled(const TSettingsLines& Application);
// The same from the settings file itself; raises ESettingsFileError as
// LoadSettingsSection does when the file cannot be read.
bool ProductionRecordEnabledInFile(const std::string& SettingsFileName);
