/*
 * Turns the outcome of one programming or verifying run into a CSV line, appends it to its day's
 * file and reads such files back. One column table drives the header, the written line and the
 * parser, so the three agree as long as changes go through that table. Writing goes from value to
 * text, then the spreadsheet mark, then CSV quoting; reading undoes these in the reverse order.
 * Appending locks the file, checks its header and its end, and only then writes. A failed append
 * comes back as a message, and an empty string means success.
 */
#include "setup/ProductionRecord.h"

#include "common/Common.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const TrueText = "TRUE";
const char* const FalseText = "FALSE";

std::string BoolText(bool Value) { return Value ? TrueText : FalseText; }

// Takes only the two spellings BoolText writes, in exactly that case: "true" is refused, and Value
// then keeps what it held.
bool ParseBool(const std::string& Text, bool& Value)
{
    if (Text != TrueText && Text != FalseText)
        return false;
    Value = Text == TrueText;
    return true;
}

bool ParseInt(const std::string& Text, int32_t& Value)
{
    const std::optional<int32_t> value = ParseInteger(Text, TIntegerBlanks::Trimmed);
    if (value)
        Value = *value;
    return value.has_value();
}

std::string DateTimeText(const QDateTime& When)
{
    // The offset is written out so that records of a day that crosses a
    // change of summer time still sort and compare.
    return When.toOffsetFromUtc(When.offsetFromUtc()).toString(Qt::ISODate).toStdString();
}

// Pads to eight upper-case digits, so 0x1A2B becomes "00001A2B". A missing checksum gives empty
// text, which keeps it apart from a checksum of zero, "00000000".
std::string ChecksumText(const std::optional<uint32_t>& Checksum)
{
    if (!Checksum)
        return std::string();
    return QString::number(*Checksum, 16).toUpper().rightJustified(8, '0').toStdString();
}

bool ParseChecksum(const std::string& Text, std::optional<uint32_t>& Checksum)
{
    if (Text.empty()) {
        Checksum.reset();
        return true;
    }
    bool ok = false;
    const uint32_t value = QString::fromStdString(Text).toUInt(&ok, 16);
    // ChecksumText writes exactly eight characters, so "1A2B" is refused although it is a
    // hexadecimal number: a shortened cell must not pass for a checksum.
    if (!ok || Text.size() != 8)
        return false;
    Checksum = value;
    return true;
}

const char* const SettingKey = "setting";
const char* const DeviceKey = "device";
const char* const PresetKey = "preset";

std::string DifferencesText(const std::vector<TSettingDifference>& Differences)
{
    // No differences give an empty cell rather than "[]"; ParseDifferences takes the empty cell
    // back as an empty list.
    if (Differences.empty())
        return std::string();
    QJsonArray list;
    for (const TSettingDifference& d : Differences)
        list.append(QJsonObject{{SettingKey, QString::fromStdString(d.Setting)},
            {DeviceKey, QString::fromStdString(d.Device)}, {PresetKey, QString::fromStdString(d.Preset)}});
    return QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString();
}

// When an item is refused, Differences still holds the items before it, so the list counts only
// after a return of true.
bool ParseDifferences(const std::string& Text, std::vector<TSettingDifference>& Differences)
{
    Differences.clear();
    if (Text.empty())
        return true;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(Text));
    if (!doc.isArray())
        return false;
    for (const QJsonValue& item : doc.array()) {
        const QJsonObject o = item.toObject();
        // A missing key, or an item that is not an object, also ends here: Qt then yields an
        // undefined value, which is not a string.
        if (!o[SettingKey].isString() || !o[DeviceKey].isString() || !o[PresetKey].isString())
            return false;
        TSettingDifference d;
        d.Setting = o[SettingKey].toString().toStdString();
        d.Device = o[DeviceKey].toString().toStdString();
        d.Preset = o[PresetKey].toString().toStdString();
        Differences.push_back(d);
    }
    return true;
}

// The file's columns in order: the header's name, how a record's value is
// written and how it is read back.
struct TColumn {
    const char* Name;
    std::string (*Get)(const TProductionRecord&);
    // False when the text does not fit the column; ReadProductionRecords then stops and names the
    // column.
    bool (*Set)(TProductionRecord&, const std::string&);
};

// The field is a template argument because only lambdas that capture nothing convert to the plain
// function pointers TColumn holds.
template <std::string TProductionRecord::*Field>
TColumn TextColumn(const char* Name)
{
    return {Name, [](const TProductionRecord& R) { return R.*Field; },
        [](TProductionRecord& R, const std::string& T) {
            R.*Field = T;
            return true;
        }};
}

template <int32_t TProductionRecord::*Field>
TColumn IntColumn(const char* Name)
{
    return {Name, [](const TProductionRecord& R) { return std::to_string(R.*Field); },
        [](TProductionRecord& R, const std::string& T) { return ParseInt(T, R.*Field); }};
}

template <bool TProductionRecord::*Field>
TColumn BoolColumn(const char* Name)
{
    return {Name, [](const TProductionRecord& R) { return BoolText(R.*Field); },
        [](TProductionRecord& R, const std::string& T) { return ParseBool(T, R.*Field); }};
}

// Indexed by the value of TProductionOperation, so the order must follow the enum, and a new
// operation needs its name here before a record can be written with it.
const char* const OperationNames[] = {"Program", "Verify"};
const char* const SuccessText = "Success";
const char* const FailureText = "Failure";

// A column's place in this table is its place in the file, for writing and reading alike. The
// table is built on the first call and shared from then on.
const std::vector<TColumn>& Columns()
{
    static const std::vector<TColumn> columns = {
        {"Time", [](const TProductionRecord& R) { return DateTimeText(R.Time); },
            [](TProductionRecord& R, const std::string& T) {
                R.Time = QDateTime::fromString(QString::fromStdString(T), Qt::ISODate);
                return R.Time.isValid();
            }},
        TextColumn<&TProductionRecord::ProgramVersion>("Program version"),
        TextColumn<&TProductionRecord::Port>("Port"),
        IntColumn<&TProductionRecord::Address>("Address"),
        IntColumn<&TProductionRecord::DeviceType>("Device type"),
        TextColumn<&TProductionRecord::Model>("Model"),
        TextColumn<&TProductionRecord::FirmwareVersion>("Firmware version"),
        TextColumn<&TProductionRecord::SerialNumber>("Serial number"),
        TextColumn<&TProductionRecord::DeviceName>("Device name"),
        TextColumn<&TProductionRecord::Preset>("Preset"),
        {"Preset CRC-32", [](const TProductionRecord& R) { return ChecksumText(R.PresetChecksum); },
            [](TProductionRecord& R, const std::string& T) { return ParseChecksum(T, R.PresetChecksum); }},
        BoolColumn<&TProductionRecord::HistoryCleared>("History cleared"),
        BoolColumn<&TProductionRecord::Locked>("Locked"),
        {"Operation",
            [](const TProductionRecord& R) { return std::string(OperationNames[static_cast<size_t>(R.Operation)]); },
            [](TProductionRecord& R, const std::string& T) {
                for (size_t i = 0; i < std::size(OperationNames); ++i)
                    if (T == OperationNames[i]) {
                        R.Operation = static_cast<TProductionOperation>(i);
                        return true;
                    }
                return false;
            }},
        {"Result", [](const TProductionRecord& R) { return std::string(R.Success ? SuccessText : FailureText); },
            [](TProductionRecord& R, const std::string& T) {
                // Any other word leaves Success false, so the return has to check for the failure
                // word too; otherwise a misspelt result would read back as a failure.
                R.Success = T == SuccessText;
                return R.Success || T == FailureText;
            }},
        TextColumn<&TProductionRecord::Message>("Message"),
        {"Differences", [](const TProductionRecord& R) { return DifferencesText(R.Differences); },
            [](TProductionRecord& R, const std::string& T) { return ParseDifferences(T, R.Differences); }},
        // Added later: only at the end, and a new day's file for them.
        BoolColumn<&TProductionRecord::StoredPreset>("Stored preset"),
        TextColumn<&TProductionRecord::SettingsOrigin>("Settings origin"),
        IntColumn<&TProductionRecord::Repeats>("Repeats"),
        TextColumn<&TProductionRecord::Cause>("Cause"),
    };
    return columns;
}

// The columns of the first layout: those before "Stored preset".
constexpr size_t FirstLayoutColumns = 17;

// Splits CSV text into rows of fields; each row with the number of the line
// it starts on. False when a quoted field is never closed.
struct TCsvRow {
    int Line;
    std::vector<std::string> Fields;
};

// Adds to Rows without clearing it. Empty text gives no rows, and the line feed that ends the text
// starts no further one. A blank line gives a row with one empty field, which
// ReadProductionRecords refuses for its number of fields.
bool SplitCsv(const std::string& Text, std::vector<TCsvRow>& Rows)
{
    int line = 1;
    size_t i = 0;
    while (i < Text.size()) {
        // The number is taken before the fields are read, because line feeds inside quotes move
        // the count on while the row is still the same.
        TCsvRow row{line, {}};
        for (;;) {
            std::string field;
            if (i < Text.size() && Text[i] == '"') {
                for (++i;; ++i) {
                    if (i >= Text.size())
                        return false;
                    if (Text[i] == '"') {
                        // A doubled quote stands for one quote and the field goes on; a single one
                        // closes it. The field "b ""c""" in the file therefore reads as b "c".
                        if (i + 1 < Text.size() && Text[i + 1] == '"')
                            ++i;
                        else {
                            ++i;
                            break;
                        }
                    }
                    if (Text[i] == '\n')
                        ++line;
                    field += Text[i];
                }
            }
            // Reads an unquoted field, and also whatever stands between a closing quote and the
            // next separator: "ab"c gives abc.
            while (i < Text.size() && Text[i] != ',' && Text[i] != '\n')
                field += Text[i++];
            if (!field.empty() && field.back() == '\r' && (i >= Text.size() || Text[i] == '\n'))
                field.pop_back();
            row.Fields.push_back(field);
            // Steps over the separator. After a comma the loop runs again even at the end of the
            // text, so "a," gives two fields, the second one empty.
            if (i >= Text.size() || Text[i++] == '\n')
                break;
        }
        ++line;
        Rows.push_back(std::move(row));
    }
    return true;
}

std::string ErrnoText(int Error) { return std::strerror(Error); }

} // namespace

// Works bit by bit without a table. With Size 0 the start value is only inverted, which gives 0.
uint32_t Crc32(const uint8_t* Data, size_t Size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < Size; ++i) {
        crc ^= Data[i];
        // The subtraction makes a mask from the lowest bit: 1 gives 0xFFFFFFFF and the polynomial
        // is applied, 0 gives 0 and the step is a plain shift.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint32_t PresetCodesChecksum(const TKalvexProSetupRecord& Preset)
{
    // Four bytes for each setting, filled without a bounds check: KalvexProSettings must not have
    // more entries than KalvexProSettingCount.
    std::array<uint8_t, KalvexProSettingCount * 4> bytes{};
    size_t at = 0;
    for (const TKalvexProSetting& setting : KalvexProSettings) {
        const uint32_t code = Preset.*setting.Field;
        // Lowest byte first by shifting, so the checksum does not depend on the machine's byte
        // order: code 0x0102 goes in as 02 01 00 00.
        for (int shift = 0; shift < 32; shift += 8)
            bytes[at++] = static_cast<uint8_t>(code >> shift);
    }
    return Crc32(bytes.data(), bytes.size());
}

std::string QuarnelVersion() { return QUARNEL_VERSION; }

// A field without special characters stays bare. The text 5" bar, with its one quote, is written
// as "5"" bar".
std::string CsvField(const std::string& Text)
{
    if (Text.find_first_of(",\"\n\r") == std::string::npos)
        return Text;
    std::string quoted = "\"";
    for (char ch : Text) {
        if (ch == '"')
            quoted += '"';
        quoted += ch;
    }
    return quoted + '"';
}

namespace {

// Takes whole numbers only: "-5" passes, while "-", "-1.5" and "-5+A1" do not, and SpreadsheetText
// marks those. Text[0] of an empty string is the terminating null, so empty text simply has no
// digits.
bool IsNumber(const std::string& Text)
{
    size_t digits = 0;
    for (size_t i = Text[0] == '-' ? 1 : 0; i < Text.size(); ++i) {
        if (Text[i] < '0' || Text[i] > '9')
            return false;
        ++digits;
    }
    return digits > 0;
}

} // namespace

std::string SpreadsheetText(const std::string& Text)
{
    if (Text.empty())
        return Text;
    const char first = Text[0];
    const bool formula = first == '=' || first == '+' || first == '@' || first == '\t' || first == '\r'
        || (first == '-' && !IsNumber(Text));
    // A text that already begins with ' gets a second one, because the reader takes off exactly
    // one: 'x is written as ''x and reads back as 'x. Without that its own mark would be lost.
    return formula || first == '\'' ? "'" + Text : Text;
}

std::string FromSpreadsheetText(const std::string& Field)
{
    return !Field.empty() && Field[0] == '\'' ? Field.substr(1) : Field;
}

namespace {

// One line of the file: the first Count columns' texts, quoted where they must be.
template <typename TText>
std::string CsvLine(TText Text, size_t Count = Columns().size())
{
    std::string line;
    // Text is called with the column and returns the bare cell. Quoting comes last, so that it
    // also covers a mark that SpreadsheetText has put in front.
    for (size_t i = 0; i < Count; ++i)
        line += (i == 0 ? "" : ",") + CsvField(Text(Columns()[i]));
    return line + '\n';
}

std::string ColumnName(const TColumn& Column) { return Column.Name; }

} // namespace

std::string ProductionRecordHeader() { return CsvLine(ColumnName); }

std::string FirstProductionRecordHeader() { return CsvLine(ColumnName, FirstLayoutColumns); }

std::string ProductionRecordLine(const TProductionRecord& Record)
{
    return CsvLine([&](const TColumn& Column) { return SpreadsheetText(Column.Get(Record)); });
}

namespace {

// Where the last whole line of Text ends: after its last line feed outside
// quotes, read as SplitCsv reads (a quote opens a field only at its start).
// The program ends every record with one, so bytes after it are a record
// whose write was cut short.
size_t WholeLinesEnd(const std::string& Text)
{
    // Stays 0 when no line is whole, and the caller then empties the file. For a,b followed by a
    // line feed and an unclosed "c the result is 4, even if more line feeds follow inside that
    // quote.
    size_t end = 0;
    bool fieldStart = true;
    bool quoted = false;
    for (size_t i = 0; i < Text.size(); ++i) {
        const char ch = Text[i];
        if (quoted) {
            if (ch == '"') {
                // Skips the second quote of a pair; taken by itself it would seem to close the
                // field, and a line feed in the text would pass for the end of a record.
                if (i + 1 < Text.size() && Text[i + 1] == '"')
                    ++i;
                else
                    quoted = false;
            }
        } else if (ch == '"' && fieldStart) {
            quoted = true;
        } else if (ch == '\n') {
            end = i + 1;
        }
        // Only a comma or a line feed outside quotes makes the next character the start of a
        // field, so a quote in the middle of a bare field opens nothing.
        fieldStart = !quoted && (ch == ',' || ch == '\n');
    }
    return end;
}

} // namespace

// Records is emptied first. When a line is refused, the records before it stay in the list and the
// lines after it are not read.
bool ReadProductionRecords(const QString& FileName, std::vector<TProductionRecord>& Records, std::string& Error)
{
    Records.clear();
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly)) {
        Error = "Cannot read " + FileName.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    std::vector<TCsvRow> rows;
    if (!SplitCsv(file.readAll().toStdString(), rows)) {
        Error = FileName.toStdString() + ": a quoted field is not closed";
        return false;
    }
    const std::vector<TColumn>& columns = Columns();
    std::vector<std::string> header;
    for (const TColumn& column : columns)
        header.push_back(column.Name);
    const std::vector<std::string> firstHeader(header.begin(), header.begin() + FirstLayoutColumns);
    for (const TCsvRow& row : rows) {
        if (row.Fields == header || row.Fields == firstHeader)
            continue;
        const auto bad = [&](const std::string& What) {
            Error = FileName.toStdString() + " line " + std::to_string(row.Line) + ": " + What;
            return false;
        };
        // Each line by its own layout: the later columns have defaults.
        const size_t count = row.Fields.size();
        // Just two widths are accepted, 17 and the table's present size. Once the table grows,
        // lines of the present 21 fields are refused unless their width is added here.
        if (count != columns.size() && count != FirstLayoutColumns)
            return bad(std::to_string(count) + " fields, not " + std::to_string(columns.size()));
        TProductionRecord record;
        // Columns the line does not have are not set and keep the defaults of TProductionRecord.
        for (size_t i = 0; i < count; ++i)
            if (!columns[i].Set(record, FromSpreadsheetText(row.Fields[i])))
                return bad(std::string("bad ") + columns[i].Name + " \"" + row.Fields[i] + "\"");
        Records.push_back(std::move(record));
    }
    return true;
}

TProductionRecordFile TProductionRecordFile::BesideLog(const QString& LogFileName)
{
    // A relative log name is resolved against the current directory at this moment, so a later
    // change of directory does not move the records.
    return TProductionRecordFile(QFileInfo(LogFileName).absolutePath());
}

QString TProductionRecordFile::FileNameFor(const QDate& Day) const { return FileNameFor(Day, 1); }

namespace {
const char* const FilePrefix = "Production-";
const char* const FileSuffix = ".csv";
} // namespace

QString TProductionRecordFile::FileNameFor(const QDate& Day, int Number) const
{
    const QString number = Number > 1 ? "-" + QString::number(Number) : QString();
    return QDir(Dir).filePath(FilePrefix + Day.toString("yyyy-MM-dd") + number + FileSuffix);
}

std::vector<QString> TProductionRecordFile::AllFiles() const
{
    const QDir dir(Dir);
    std::vector<QString> files;
    // QDir sorts by name, and "-" comes before ".", so a day's second file stands ahead of its
    // first. FilesOf gives a day's files in the order of their numbers.
    for (const QString& name : dir.entryList({QString(FilePrefix) + "*" + FileSuffix}, QDir::Files | QDir::System))
        files.push_back(dir.filePath(name));
    return files;
}

std::vector<QString> TProductionRecordFile::FilesOf(const QDate& Day) const
{
    std::vector<QString> files;
    // Stops at the first number that does not exist: with files 1 and 3 present, only file 1 is
    // returned.
    for (int number = 1; QFileInfo::exists(FileNameFor(Day, number)); ++number)
        files.push_back(FileNameFor(Day, number));
    return files;
}

namespace {

// A day's files beyond this many are not looked for: each holds a layout of
// its own, and layouts change seldom.
constexpr int LargestFileNumber = 99;

} // namespace

std::string TProductionRecordFile::Append(const TProductionRecord& Record) const
{
    // The record's own time chooses the file, not the clock at the moment of writing, so a record
    // without a time has no file to go to.
    if (!Record.Time.isValid())
        return "Cannot write the production record: the record has no time";
    const QDate day = Record.Time.toLocalTime().date();
    std::string result;
    // Moves on only when a file has another layout; success and every other failure end the loop
    // at once. If all 99 numbers are taken by other layouts, the last file's message is returned.
    for (int number = 1; number <= LargestFileNumber; ++number) {
        bool otherLayout = false;
        result = AppendTo(FileNameFor(day, number), Record, otherLayout);
        if (!otherLayout)
            return result;
    }
    return result;
}

std::string TProductionRecordFile::AppendTo(const QString& name, const TProductionRecord& Record, bool& OtherLayout)
{
    OtherLayout = false;
    const std::string line = ProductionRecordLine(Record);
    const auto failed = [&](const std::string& Reason) {
        return "Cannot write the production record " + name.toStdString() + ": " + Reason;
    };

    // Read as well, to find a record cut short; a file this user may only
    // write is still written.
    const QByteArray path = QFile::encodeName(name);
    // O_CLOEXEC matters for the lock too: flock belongs to the open file, and a child process that
    // inherited the descriptor could keep it held after the close here.
    int fd = ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return failed(ErrnoText(errno));
    // Writers of other programs wait here for the few microseconds of a
    // write. Where locks are not to be had (some network file systems) the
    // record is still written: at worst a second header, which readers skip.
    int lock;
    do
        lock = ::flock(fd, LOCK_EX);
    while (lock != 0 && errno == EINTR);
    // The size is read after the lock is taken; read earlier, it could miss a record or a header
    // that another writer had just added.
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(ErrnoText(error));
    }
    // A record that a writer which died (or a full disk) cut short would run
    // into this one: it goes, since no one was told it was written. Only
    // under the lock, where no other write can be under way.
    off_t size = status.st_size;
    if (lock == 0 && size > 0) {
        std::string text(static_cast<size_t>(size), '\0');
        ssize_t got;
        do
            got = ::pread(fd, text.data(), text.size(), 0);
        while (got < 0 && errno == EINTR);
        // False after a short read, and also for a descriptor opened for writing only, where pread
        // fails. The header is then not compared and nothing is cut off.
        const bool read = got == static_cast<ssize_t>(text.size());
        // A file begun by a program with other columns is left to it; the
        // caller goes on to the day's next file.
        const std::string header = ProductionRecordHeader();
        // Both directions are compared. A file that holds only the beginning of this header is a
        // first write cut short, not another layout: it has no whole line, so it is cut to nothing
        // and gets the header again.
        if (read && text.compare(0, header.size(), header) != 0 &&
            header.compare(0, text.size(), text) != 0) {
            ::close(fd);
            OtherLayout = true;
            return failed("its header is another program's");
        }
        const size_t whole = read ? WholeLinesEnd(text) : text.size();
        if (whole < text.size() && ::ftruncate(fd, static_cast<off_t>(whole)) == 0)
            size = static_cast<off_t>(whole);
    }
    // A size of 0 means a new file or one just emptied above; either way the header goes out in
    // the same write as the record.
    const std::string data = size == 0 ? ProductionRecordHeader() + line : line;
    ssize_t written;
    do
        written = ::write(fd, data.data(), data.size());
    while (written < 0 && errno == EINTR);
    // Kept at once, because the calls that follow may change errno.
    const int error = errno;
    std::string result;
    if (written < 0)
        result = failed(ErrnoText(error));
    else if (static_cast<size_t>(written) != data.size()) {
        // The file ended where this write began: no one else writes while the
        // lock is held.
        if (lock == 0 && ::ftruncate(fd, size) != 0) {
            // Nothing more can be done; the reader names the torn line.
        }
        result = failed("only " + std::to_string(written) + " of " + std::to_string(data.size()) +
                        " bytes written (disk full?)");
    }
    // Some file systems report a failed write only on closing. An earlier reason is kept, as it is
    // nearer to the cause. Closing also gives up the lock.
    if (::close(fd) != 0 && result.empty())
        result = failed(ErrnoText(errno));
    return result;
}

bool ProductionRecordEnabled(const TSettingsLines& Application)
{
    const QString value = QString::fromStdString(SettingsValue(Application, ProductionRecordSetting)).trimmed();
    // Blanks around the word and its letter case do not matter, so " false " turns the record off,
    // while "0" or "no" leaves it on.
    return value.compare(FalseText, Qt::CaseInsensitive) != 0;
}

bool ProductionRecordEnabledInFile(const std::string& SettingsFileName)
{
    return ProductionRecordEnabled(LoadSettingsSection(SettingsFileName, "Application"));
}
