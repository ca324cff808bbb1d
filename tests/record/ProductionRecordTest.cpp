/*
 * Exercises the daily CSV record of production steps from both ends: records are built in memory,
 * appended to a file chosen by their date, then compared as raw bytes and as records parsed back.
 * The fixture gives each test a temporary folder of its own, so what one test leaves cannot
 * disturb another. Work that changes limits or user, or that needs rival writers, runs in forked
 * children, which report through a pipe or their exit status. Further tests pin the exact line
 * format, the checksums, the layout change within a day, and the setting that turns recording off.
 */
#include "setup/ProductionRecord.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <map>
#include <utility>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QDate Day(2026, 12, 16);

// A failed Verify with every field filled, several of them with the
// characters CSV must quote.
TProductionRecord FailedVerify()
{
    // The expected line in LineHasTheColumnsInTheirOrder spells these values out, and the cut
    // cases search the written line for pieces of DeviceName, so a change here has to be carried
    // over there.
    TProductionRecord r;
    r.Time = QDateTime(Day, QTime(9, 30, 15));
    r.ProgramVersion = "2.4.1";
    r.Port = "QK7F3A";
    r.Address = 17;
    r.DeviceType = 34;
    r.Model = "Kalvex Pro";
    r.FirmwareVersion = "3.12";
    // The leading zeros must survive, so the serial number is compared as text and never as a
    // number.
    r.SerialNumber = "004711";
    r.DeviceName = "Boat, \"port\" side\nbank 2";
    r.Preset = "Boat 12 V; 200 Ah";
    // The two leading zeros show the padding: the cell has to read 0012ABCD, not 12ABCD.
    r.PresetChecksum = 0x0012ABCDu;
    r.HistoryCleared = true;
    r.Locked = false;
    r.Operation = TProductionOperation::Verify;
    r.Success = false;
    r.Message = "Error verifying device!";
    // Setting, preset, device.
    r.Differences = {{"Main Battery: High Voltage Alarm On Delay", "10 s", "20 s"},
        {"Battery Capacity", "200 Ah", "1,000 \"Ah\""}};
    // The opposite of the default, which ProgramDone leaves in place and which is written as TRUE;
    // a reader that ignored the column would be caught.
    r.StoredPreset = false;
    r.SettingsOrigin = "modified: read from COM1:1";
    r.Repeats = 2;
    r.Cause = "2 settings differ from the preset.";
    return r;
}

// A successful Program with only the basic fields set, so the optional cells stay at their
// defaults. Sequence goes into Address, which lets a test tell otherwise equal records apart after
// reading them back.
TProductionRecord ProgramDone(int Sequence)
{
    TProductionRecord r;
    r.Time = QDateTime(Day, QTime(10, 0, 0));
    r.ProgramVersion = "2.4.1";
    r.Port = "COM3";
    r.Address = Sequence;
    r.DeviceType = 34;
    r.Model = "Kalvex Pro";
    r.Preset = "Van";
    r.Operation = TProductionOperation::Program;
    r.Success = true;
    return r;
}

void ExpectSameRecord(const TProductionRecord& Read, const TProductionRecord& Written)
{
    EXPECT_EQ(Read.Time, Written.Time);
    // QDateTime compares equal for the same instant in different zones, so 09:30+01:00 equals
    // 08:30Z. The offset is therefore checked on its own.
    EXPECT_EQ(Read.Time.offsetFromUtc(), Written.Time.offsetFromUtc());
    EXPECT_EQ(Read.ProgramVersion, Written.ProgramVersion);
    EXPECT_EQ(Read.Port, Written.Port);
    EXPECT_EQ(Read.Address, Written.Address);
    EXPECT_EQ(Read.DeviceType, Written.DeviceType);
    EXPECT_EQ(Read.Model, Written.Model);
    EXPECT_EQ(Read.FirmwareVersion, Written.FirmwareVersion);
    EXPECT_EQ(Read.SerialNumber, Written.SerialNumber);
    EXPECT_EQ(Read.DeviceName, Written.DeviceName);
    EXPECT_EQ(Read.Preset, Written.Preset);
    EXPECT_EQ(Read.PresetChecksum, Written.PresetChecksum);
    EXPECT_EQ(Read.HistoryCleared, Written.HistoryCleared);
    EXPECT_EQ(Read.Locked, Written.Locked);
    EXPECT_EQ(Read.Operation, Written.Operation);
    EXPECT_EQ(Read.Success, Written.Success);
    EXPECT_EQ(Read.Message, Written.Message);
    EXPECT_EQ(Read.StoredPreset, Written.StoredPreset);
    EXPECT_EQ(Read.SettingsOrigin, Written.SettingsOrigin);
    EXPECT_EQ(Read.Repeats, Written.Repeats);
    EXPECT_EQ(Read.Cause, Written.Cause);
    // The sizes must agree before the loop indexes both lists. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    ASSERT_EQ(Read.Differences.size(), Written.Differences.size());
    for (size_t i = 0; i < Read.Differences.size(); ++i) {
        EXPECT_EQ(Read.Differences[i].Setting, Written.Differences[i].Setting) << i;
        EXPECT_EQ(Read.Differences[i].Device, Written.Differences[i].Device) << i;
        EXPECT_EQ(Read.Differences[i].Preset, Written.Differences[i].Preset) << i;
    }
}

// Runs Work in a child process and gives back the text it returned: for
// what must not touch this process (resource limits, another user).
std::string InChild(const std::function<std::string()>& Work)
{
    int pipeEnds[2];
    // The text stands in for the result, so the caller's search for its expected reason fails and
    // prints this instead.
    if (::pipe(pipeEnds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        // Work runs on a copy of this process's memory. Limits and user ids it changes end with
        // the child, but a failed EXPECT inside it would be lost too, so Work has to report
        // through its text.
        const std::string text = Work();
        // The status is 0 only if the whole text went into the pipe. Leaving by _exit matters: no
        // destructors run, so the child's copy of the fixture does not remove the temporary folder
        // the parent still uses, and no inherited output buffer is flushed twice.
        const ssize_t n = ::write(pipeEnds[1], text.data(), text.size());
        ::_exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    // read returns 0 only when no write end is open any more, which is why the parent has just
    // closed its own. Reading comes before waitpid because a child with more text than the pipe
    // holds would block in write while the parent waited for it to exit.
    while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal fails the first half and a short write the second. The text is
    // returned in either case, so the caller's checks still run.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return text;
}

// The members depend on each other in the order they are declared: Records needs the path of Dir,
// and Today needs Records. C++ initializes them in that order whatever the constructor says, so
// moving one up would read an object not yet built.
class ProductionRecordTest : public ::testing::Test {
protected:
    QByteArray Contents(const QString& Name) const
    {
        // A file that cannot be opened gives an empty array, the same as an empty file; tests that
        // compare with a header or a line still fail on it.
        QFile f(Name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    std::vector<TProductionRecord> ReadBack(const QString& Name) const
    {
        std::vector<TProductionRecord> records;
        std::string error;
        // EXPECT and not ASSERT, as ASSERT cannot be used in a function that returns a value.
        // After a failure the caller gets whatever was read, so callers check the size before they
        // index.
        EXPECT_TRUE(ReadProductionRecords(Name, records, error)) << error;
        return records;
    }

    QTemporaryDir Dir;
    TProductionRecordFile Records{Dir.path()};
    const QString Today = Records.FileNameFor(Day);
};

} // namespace

TEST_F(ProductionRecordTest, RecordsReadBackFieldByField)
{
    // One record has every cell filled and the other leaves the optional ones empty, so both ways
    // through the reader are covered.
    const TProductionRecord records[] = {FailedVerify(), ProgramDone(1)};
    for (const TProductionRecord& r : records)
        ASSERT_EQ(Records.Append(r), "");
    const std::vector<TProductionRecord> read = ReadBack(Today);
    ASSERT_EQ(read.size(), std::size(records));
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectSameRecord(read[i], records[i]);
    }
}

TEST_F(ProductionRecordTest, LineHasTheColumnsInTheirOrder)
{
    EXPECT_EQ(ProductionRecordHeader(),
        "Time,Program version,Port,Address,Device type,Model,Firmware version,Serial number,Device name,Preset,"
        "Preset CRC-32,History cleared,Locked,Operation,Result,Message,Differences,Stored preset,Settings origin,"
        "Repeats,Cause\n");
    TProductionRecord r = FailedVerify();
    // A fixed offset of 3600 seconds gives +01:00 in any time zone the test runs in; a local time
    // would make the expected text depend on the machine.
    r.Time = QDateTime(Day, QTime(9, 30, 15), Qt::OffsetFromUTC, 3600);
    // The differences are one JSON text inside one CSV field, so quotes are escaped twice. The
    // value 1,000 "Ah" first becomes 1,000 \"Ah\" in JSON, and then CSV doubles each quote, giving
    // 1,000 \""Ah\"". The keys stand in alphabetical order, not in the order of the struct's
    // members.
    EXPECT_EQ(ProductionRecordLine(r),
        "2026-12-16T09:30:15+01:00,2.4.1,QK7F3A,17,34,Kalvex Pro,3.12,004711,"
        "\"Boat, \"\"port\"\" side\nbank 2\",Boat 12 V; 200 Ah,0012ABCD,TRUE,FALSE,Verify,Failure,"
        "Error verifying device!,"
        "\"[{\"\"device\"\":\"\"20 s\"\",\"\"preset\"\":\"\"10 s\"\",\"\"setting\"\":\"\"Main Battery: High Voltage "
        "Alarm On Delay\"\"},{\"\"device\"\":\"\"1,000 \\\"\"Ah\\\"\"\"\",\"\"preset\"\":\"\"200 Ah\"\",\"\"setting\"\":"
        "\"\"Battery Capacity\"\"}]\","
        "FALSE,modified: read from COM1:1,2,2 settings differ from the preset.\n");
    // A Program without a checksum, identification or differences leaves
    // those cells empty.
    r = ProgramDone(5);
    // UTC is written as Z and not as +00:00. In the expected line the missing checksum is an empty
    // cell and not 00000000, while Repeats is written as 0.
    r.Time = QDateTime(Day, QTime(10, 0, 0), Qt::UTC);
    EXPECT_EQ(ProductionRecordLine(r),
        "2026-12-16T10:00:00Z,2.4.1,COM3,5,34,Kalvex Pro,,,,Van,,FALSE,FALSE,Program,Success,,,TRUE,,0,\n");
}

struct QuotingCase {
    const char* Text;
    const char* Field;
};

TEST_F(ProductionRecordTest, FieldsAreQuotedExactlyWhereCsvNeedsIt)
{
    // A comma, a quote, a carriage return or a line feed puts the field in quotes; semicolons,
    // tabs, outer spaces and letters beyond ASCII do not. A lone quote becomes four: one opens,
    // two stand for the quote itself, one closes.
    const QuotingCase cases[] = {
        {"", ""},
        {"Boat", "Boat"},
        {" leading and trailing ", " leading and trailing "},
        {"a;b:c\td", "a;b:c\td"},
        {"Kälte 12 V", "Kälte 12 V"},
        {"a,b", "\"a,b\""},
        {",", "\",\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"crlf\r\n", "\"crlf\r\n\""},
        {"all, \"of\"\r\nthem", "\"all, \"\"of\"\"\r\nthem\""},
        // Texts a spreadsheet would run read back as they were.
        {"=HYPERLINK(\"x\")", "\"=HYPERLINK(\"\"x\"\")\""},
        {"+1", "+1"},
        {"-rm", "-rm"},
        {"@SUM(A1)", "@SUM(A1)"},
        {"'quoted", "'quoted"},
    };
    std::vector<TProductionRecord> written;
    for (const QuotingCase& c : cases) {
        EXPECT_EQ(CsvField(c.Text), c.Field) << c.Text;
        // Each text survives the file in a field of its own and in the last
        // field of the line.
        TProductionRecord r = ProgramDone(1);
        r.Preset = c.Text;
        r.Message = c.Text;
        written.push_back(r);
        ASSERT_EQ(Records.Append(r), "");
    }
    const std::vector<TProductionRecord> read = ReadBack(Today);
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].Preset, written[i].Preset) << i;
        EXPECT_EQ(read[i].Message, written[i].Message) << i;
    }
}

// A text from outside (a device's or a preset's name) never reaches a
// spreadsheet as a formula; numbers stay numbers.
TEST(ProductionRecordFields, TextsASpreadsheetWouldRunAreMarkedAsText)
{
    // An apostrophe goes before a text that starts with =, +, -, @, a tab or a carriage return,
    // unless it is a plain number: -1 stays, while - and -2+3 are marked. A text that already
    // starts with an apostrophe gets a second one, so that taking one off gives back 'already and
    // not already.
    const std::pair<const char*, const char*> cases[] = {
        {"Boat", "Boat"},
        {"=1+2", "'=1+2"},
        {"+SUM(A1)", "'+SUM(A1)"},
        {"-2+3", "'-2+3"},
        {"@cmd", "'@cmd"},
        {"\tx", "'\tx"},
        {"\rx", "'\rx"},
        {"'already", "''already"},
        {"-1", "-1"},
        {"-", "'-"},
        {"12", "12"},
        {"", ""},
    };
    for (const auto& [text, field] : cases) {
        EXPECT_EQ(SpreadsheetText(text), field) << text;
        EXPECT_EQ(FromSpreadsheetText(SpreadsheetText(text)), text) << text;
    }
}

TEST_F(ProductionRecordTest, EachDaysFileStartsWithTheHeaderAndRecordsFollowInOrder)
{
    EXPECT_EQ(QFileInfo(Today).fileName(), "Production-2026-12-16.csv");
    ASSERT_EQ(Records.Append(ProgramDone(1)), "");
    ASSERT_EQ(Records.Append(ProgramDone(2)), "");
    TProductionRecord nextDay = ProgramDone(3);
    // One second past midnight: the record's own time picks the file, not the clock at the moment
    // of writing.
    nextDay.Time = QDateTime(Day.addDays(1), QTime(0, 0, 1));
    ASSERT_EQ(Records.Append(nextDay), "");

    // Comparing all the bytes also shows that the second Append added no second header.
    EXPECT_EQ(Contents(Today), QByteArray::fromStdString(ProductionRecordHeader() + ProductionRecordLine(ProgramDone(1)) +
                                                       ProductionRecordLine(ProgramDone(2))));
    const QString tomorrow = Records.FileNameFor(Day.addDays(1));
    EXPECT_EQ(QFileInfo(tomorrow).fileName(), "Production-2026-12-17.csv");
    EXPECT_EQ(Contents(tomorrow), QByteArray::fromStdString(ProductionRecordHeader() + ProductionRecordLine(nextDay)));
}

TEST_F(ProductionRecordTest, FilesLieBesideTheLog)
{
    // Only the folder of the log's path counts here; the log itself does not exist.
    const TProductionRecordFile beside = TProductionRecordFile::BesideLog(Dir.filePath("Quarnel.log"));
    EXPECT_EQ(beside.FileNameFor(Day), Dir.filePath("Production-2026-12-16.csv"));
}

TEST_F(ProductionRecordTest, ChecksumsHaveFixedValues)
{
    const std::string check = "123456789";
    // 0xCBF43926 is the well-known check value of the common CRC-32 for these nine digits, so
    // another polynomial or bit order would show at once.
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);

    TKalvexProSetupRecord preset;
    EXPECT_EQ(PresetCodesChecksum(preset), 0x0EE93C94u); // 168 zero bytes
    preset.LoadDefaults();
    const uint32_t defaults = PresetCodesChecksum(preset);
    // Pinned on purpose: a change in the order or width of the codes, or in a default, changes
    // this number, and checksums in records already written would no longer match the same preset.
    EXPECT_EQ(defaults, 0xE1B530A7u);

    // Every setting counts, the last as much as the first; the reserved
    // slots do not.
    TKalvexProSetupRecord changed = preset;
    changed.AutoSyncVoltage += 1;
    EXPECT_NE(PresetCodesChecksum(changed), defaults);
    changed = preset;
    // Flipping the lowest bit changes the value whatever the default is.
    changed.SetupLock ^= 1;
    EXPECT_NE(PresetCodesChecksum(changed), defaults);
    changed = preset;
    changed.Reserved1 = 7;
    changed.Reserved2[6] = 9;
    EXPECT_EQ(PresetCodesChecksum(changed), defaults);
}

TEST_F(ProductionRecordTest, AFailedWriteIsReportedWithTheFileAndTheReason)
{
    // The folder is a file.
    QFile plain(Dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The record's path runs through a plain file, so the system refuses it with "Not a
    // directory". The message must carry both the file's name and that reason.
    std::string error = TProductionRecordFile(plain.fileName()).Append(ProgramDone(1));
    EXPECT_NE(error.find("Production-2026-12-16.csv"), std::string::npos) << error;
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;

    // No permission: a read-only folder, written by a user who is not its
    // owner (the superuser would be let in).
    const QString readOnly = Dir.filePath("readonly");
    ASSERT_TRUE(QDir().mkdir(readOnly));
    // Read and search but no write, so the folder can be entered while no file can be created in
    // it.
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
    error = InChild([&] {
        // The group has to go first: once setuid has given up the superuser, the process may no
        // longer change its group. This cannot be undone, hence the child. An ordinary user skips
        // both calls.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return std::string("could not leave the superuser");
        return TProductionRecordFile(readOnly).Append(ProgramDone(1));
    });
    EXPECT_NE(error.find("Cannot write the production record " + readOnly.toStdString()), std::string::npos) << error;
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    EXPECT_FALSE(QFile::exists(TProductionRecordFile(readOnly).FileNameFor(Day)));

    // A record without its time has no day's file.
    TProductionRecord timeless = ProgramDone(1);
    timeless.Time = QDateTime();
    EXPECT_EQ(Records.Append(timeless), "Cannot write the production record: the record has no time");
    EXPECT_TRUE(QDir(Dir.path()).entryList({"Production-*"}).isEmpty());
}

TEST_F(ProductionRecordTest, AWriteCutShortLeavesNoTornLine)
{
    ASSERT_EQ(Records.Append(ProgramDone(1)), "");
    const QByteArray before = Contents(Today);
    // The file may grow by 10 bytes only, as on a disk that fills up.
    const std::string error = InChild([&] {
        // By default SIGXFSZ kills a process that writes past the limit. Ignored, it lets write
        // return a short count or an error, which is what Append has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(before.size() + 10), static_cast<rlim_t>(before.size() + 10)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("setrlimit failed");
        return Records.Append(FailedVerify());
    });
    EXPECT_NE(error.find("only 10 of"), std::string::npos) << error;
    // The ten bytes that did get in have been removed again, so the file is as it was before the
    // failed call.
    EXPECT_EQ(Contents(Today), before);
    EXPECT_EQ(ReadBack(Today).size(), 1u);
}

// A writer killed in the middle of a long write leaves part of its record
// at the end of the file. The next writer cuts that part off instead of
// running its own record into it. Every record ends with a line feed, so a
// last line without one is cut short, even one that would parse: a failed
// Verify cut before its differences would otherwise stay without them.
TEST_F(ProductionRecordTest, ARecordCutShortAtTheEndIsDroppedByTheNextWrite)
{
    const std::string header = ProductionRecordHeader();
    const std::string first = ProductionRecordLine(ProgramDone(1));
    const std::string verify = ProductionRecordLine(FailedVerify()); // quoted fields, a quoted line feed
    // The five characters of the search text include the line feed, so the cut falls just behind
    // it. The file then ends with a line feed although the record is not complete, so looking at
    // the last byte alone is not enough.
    const size_t quotedBreak = verify.find("side\n") + 5;
    // One past the first of the two quotes. What is left ends in a single quote and looks like a
    // properly closed field.
    const size_t doubledQuote = verify.find("\"\"port") + 1;
    const struct {
        const char* Name;
        std::string Left;      // what the killed writer left
        // A torn header is dropped like a torn record, which leaves an empty file, and the next
        // write starts it with a whole header. That is why Kept is the full header in those cases.
        std::string Kept;      // what of it stays
    } cases[] = {
        {"cut in an unquoted field", header + first + first.substr(0, 25), header + first},
        {"cut inside quotes", header + first + verify.substr(0, verify.size() / 2), header + first},
        {"cut after a quoted line feed", header + first + verify.substr(0, quotedBreak), header + first},
        {"cut between a doubled quote", header + first + verify.substr(0, doubledQuote), header + first},
        {"cut before the last field", header + first + verify.substr(0, verify.rfind(",\"[") + 1), header + first},
        {"cut in the header", header.substr(0, 12), header},
        {"cut before the line feed", header + first + verify.substr(0, verify.size() - 1), header + first},
        {"a header cut before its line feed", header.substr(0, header.size() - 1), header},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile f(Today);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.Left.data(), static_cast<qint64>(c.Left.size()));
        f.close();
        ASSERT_EQ(Records.Append(ProgramDone(7)), "");
        EXPECT_EQ(Contents(Today).toStdString(), c.Kept + ProductionRecordLine(ProgramDone(7)));
        const std::vector<TProductionRecord> read = ReadBack(Today);
        ASSERT_FALSE(read.empty());
        EXPECT_EQ(read.back().Address, 7);
    }
}

TEST_F(ProductionRecordTest, TwoProgramsAppendingAtOnceLeaveWholeLinesAndOneHeader)
{
    constexpr int Writers = 2;
    constexpr int Days = 150;
    constexpr int PerDay = 2;
    // Records of many sizes, some of them spanning lines in quotes, so that
    // a split write would show as a record that does not parse. Both writers
    // move to a new day's file together, so each file is started by two at
    // once.
    const auto recordOf = [](int Writer, int Sequence) {
        TProductionRecord r = ProgramDone(Sequence);
        // The division puts PerDay records on each date: sequences 0 and 1 fall on the first day,
        // 2 and 3 on the second, 298 and 299 on the last of the 150.
        r.Time = r.Time.addDays(Sequence / PerDay);
        r.Port = "COM" + std::to_string(Writer + 1);
        // The run of x grows by 97 and wraps at 6000: sequence 61 gives 5917 characters and 62
        // gives 14. The comma, quote and line feed force quoting, and the number at the end makes
        // each message of a writer different.
        r.Message = std::string(static_cast<size_t>((Sequence * 97) % 6000), 'x') + ",\"\n" + std::to_string(Sequence);
        return r;
    };
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < Writers; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(start[1]);
            // The child has just closed its copy of the write end. With any copy still open, read
            // would block for good instead of returning 0 when the parent closes its own.
            char go;
            // Every writer starts when the pipe closes.
            if (::read(start[0], &go, 1) != 0)
                ::_exit(2);
            for (int i = 0; i < Days * PerDay; ++i)
                if (!Records.Append(recordOf(w, i)).empty())
                    ::_exit(1);
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    // An exit status of 1 means an Append reported an error, 2 that the wait on the pipe did not
    // end as expected.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const QByteArray header = QByteArray::fromStdString(ProductionRecordHeader());
    // The sequence number expected next from each port, starting at 0 on first use. It runs on
    // across the days, so the files have to be visited in date order.
    std::map<std::string, int> next;
    for (int d = 0; d < Days; ++d) {
        SCOPED_TRACE(d);
        const QString name = Records.FileNameFor(Day.addDays(d));
        const QByteArray text = Contents(name);
        EXPECT_TRUE(text.startsWith(header));
        // Two writers that both found the file empty and both wrote the header would give 2 here.
        EXPECT_EQ(text.count(header), 1);
        const std::vector<TProductionRecord> read = ReadBack(name);
        ASSERT_EQ(read.size(), static_cast<size_t>(Writers * PerDay));
        for (const TProductionRecord& r : read) {
            // The two writers' records may be mixed in any way within a file, but those of one
            // writer must keep their order, so each is checked against its own count.
            const int w = r.Port == "COM1" ? 0 : 1;
            EXPECT_EQ(r.Message, recordOf(w, next[r.Port]).Message);
            // The count moves on here, after the message check above has used the same number.
            EXPECT_EQ(r.Address, next[r.Port]++);
        }
    }
    EXPECT_EQ(next["COM1"], Days * PerDay);
    EXPECT_EQ(next["COM2"], Days * PerDay);
}

struct ReadCase {
    const char* Name;
    std::string Text;
    size_t Records;     // when it reads
    const char* Error;  // part of the reason when it does not
};

TEST_F(ProductionRecordTest, ReadingSkipsHeadersAndNamesABadLine)
{
    const std::string header = ProductionRecordHeader();
    const std::string line = ProductionRecordLine(ProgramDone(1));
    const std::string verify = ProductionRecordLine(FailedVerify());
    const ReadCase cases[] = {
        {"empty file", "", 0, nullptr},
        {"header only", header, 0, nullptr},
        {"a second header, as locks are missing", header + line + header + verify, 2, nullptr},
        {"a record before the header", line + header + line, 2, nullptr},
        {"CRLF line ends", header.substr(0, header.size() - 1) + "\r\n" + line.substr(0, line.size() - 1) + "\r\n", 1,
            nullptr},
        {"a torn line", header + line + line.substr(0, 30) + "\n" + line, 0, "line 3: 3 fields, not 21"},
        {"an open quote at the end", header + verify.substr(0, verify.size() / 2), 0, "a quoted field is not closed"},
        {"a bad operation", header + "2026-12-16T10:00:00Z,2.4.1,COM3,5,34,Kalvex Pro,,,,Van,,FALSE,FALSE,Erase,Success,,\n",
            0, "line 2: bad Operation \"Erase\""},
        {"a bad checksum", header + "2026-12-16T10:00:00Z,2.4.1,COM3,5,34,Kalvex Pro,,,,Van,12G,FALSE,FALSE,Program,Success,,\n",
            0, "line 2: bad Preset CRC-32"},
    };
    for (const ReadCase& c : cases) {
        const QString name = Dir.filePath("read.csv");
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.Text.data(), static_cast<qint64>(c.Text.size()));
        f.close();
        std::vector<TProductionRecord> records;
        std::string error;
        const bool ok = ReadProductionRecords(name, records, error);
        EXPECT_EQ(ok, c.Error == nullptr) << c.Name << ": " << error;
        if (ok)
            EXPECT_EQ(records.size(), c.Records) << c.Name;
        else
            EXPECT_NE(error.find(c.Error), std::string::npos) << c.Name << ": " << error;
    }
}

// A day's file begun before the later columns were added stays as it is:
// the day goes on in its second file, and both read back.
TEST_F(ProductionRecordTest, ADayBegunWithTheFirstLayoutGoesOnInItsSecondFile)
{
    // The first layout's header and one of its lines, as that program wrote them.
    const std::string oldLine =
        "2026-12-16T08:00:00Z,2.3.0,COM3,4,34,Kalvex Pro,102,,,Van,0000BEEF,FALSE,FALSE,Program,Success,,\n";
    {
        // The block ends the life of the QFile, which flushes and closes it, so Append finds the
        // whole old file on disk.
        QFile f(Today);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const std::string text = FirstProductionRecordHeader() + oldLine;
        f.write(text.data(), static_cast<qint64>(text.size()));
    }
    const QByteArray before = Contents(Today);
    // The file's header is not the current one, so the record goes to the second file. The next
    // Append has to find that second file and continue it rather than begin a third.
    ASSERT_EQ(Records.Append(FailedVerify()), "");
    ASSERT_EQ(Records.Append(ProgramDone(7)), "");
    EXPECT_EQ(Contents(Today), before) << "the old file is not written to";

    const QString second = Records.FileNameFor(Day, 2);
    EXPECT_EQ(QFileInfo(second).fileName(), "Production-2026-12-16-2.csv");
    EXPECT_EQ(Records.FilesOf(Day), (std::vector<QString>{Today, second}));
    EXPECT_TRUE(Contents(second).startsWith(QByteArray::fromStdString(ProductionRecordHeader())));

    const std::vector<TProductionRecord> old = ReadBack(Today);
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].Address, 4);
    // The cell is hexadecimal: 0000BEEF reads as 0xBEEF.
    EXPECT_EQ(old[0].PresetChecksum, 0xBEEFu);
    EXPECT_TRUE(old[0].StoredPreset) << "the defaults of the later columns";
    EXPECT_EQ(old[0].Repeats, 0);
    EXPECT_EQ(old[0].Cause, "");
    const std::vector<TProductionRecord> fresh = ReadBack(second);
    ASSERT_EQ(fresh.size(), 2u);
    ExpectSameRecord(fresh[0], FailedVerify());
    ExpectSameRecord(fresh[1], ProgramDone(7));

    // A day's file this program began is continued as before.
    const QDate next = Day.addDays(1);
    TProductionRecord later = ProgramDone(8);
    later.Time = QDateTime(next, QTime(9, 0, 0));
    // Appended twice, because the second call meets a file with the current header and must stay
    // in it.
    ASSERT_EQ(Records.Append(later), "");
    ASSERT_EQ(Records.Append(later), "");
    EXPECT_EQ(Records.FilesOf(next), (std::vector<QString>{Records.FileNameFor(next)}));
    EXPECT_EQ(ReadBack(Records.FileNameFor(next)).size(), 2u);
}

struct SettingCase {
    TSettingsLines Application;
    bool Enabled;
};

TEST_F(ProductionRecordTest, OnlyAnExplicitFalseTurnsTheRecordOff)
{
    // Name and value are compared without regard to case, and spaces around the value are ignored.
    // An empty or unknown value leaves the record on, and of two lines with the same name the
    // first one counts, so FALSE followed by TRUE is off.
    const SettingCase cases[] = {
        {{}, true},
        {{"Startup count=3"}, true},
        {{"Production record=TRUE"}, true},
        {{"Production record="}, true},
        {{"Production record=no"}, true},
        {{"Production record=FALSE"}, false},
        {{"production RECORD=false"}, false},
        {{"Production record= False "}, false},
        {{"Production record=FALSE", "Production record=TRUE"}, false},
    };
    for (const SettingCase& c : cases)
        EXPECT_EQ(ProductionRecordEnabled(c.Application), c.Enabled) << (c.Application.empty() ? "" : c.Application[0]);

    const std::string ini = Dir.filePath("Quarnel.ini").toStdString();
    WriteSettingsFile(ini, {"Startup count=1", "Production record=FALSE"}, {"Device ID 34=Kalvex Pro"});
    EXPECT_FALSE(ProductionRecordEnabledInFile(ini));
    WriteSettingsFile(ini, {"Startup count=1"}, {"Production record=FALSE"});
    EXPECT_TRUE(ProductionRecordEnabledInFile(ini)); // another section's line is not the setting
    // A settings file that cannot be read is an error of its own and is not taken as the default,
    // on.
    EXPECT_THROW(ProductionRecordEnabledInFile(Dir.filePath("missing.ini").toStdString()), ESettingsFileError);
    // The shipped settings file names the setting, switched on.
    EXPECT_EQ(SettingsValue(LoadSettingsSection(QUARNEL_DEFAULT_SETTINGS, "Application"), ProductionRecordSetting), "TRUE");
}
