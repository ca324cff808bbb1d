// Stored presets as text: every record of a preset file comes back byte for
// byte through the text and the store, and a text that cannot be stored as
// written brings back nothing, naming the line.

#include "app/PresetRecordText.h"

#include "PresetTextSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using R = TKalvexProSetupRecord;

R Defaults() { return DefaultRecord(); }

// A record as a file from elsewhere may hold it: Bytes (offset, value) set
// over a record made by the store.
TPresetRecord Stored(const std::string& Name1252, int32_t Type, const R& Setup,
    std::initializer_list<std::pair<size_t, uint8_t>> Bytes = {})
{
    // Make lays out a regular record, then single raw bytes are replaced. An offset must lie
    // inside the record.
    TPresetRecord record = TPresetRecord::Make(Name1252, Type, Setup.ToBytes());
    for (const auto& [at, value] : Bytes)
        record.Raw[at] = value;
    // Reading the patched bytes back makes Name and DeviceType agree with Raw, which the
    // comparisons rely on.
    return TPresetRecord::FromBytes(record.Raw.data());
}

// Make is a function so that a record is built when a test asks for it, not while the table itself
// is initialised.
struct TRecordCase {
    const char* Title;
    std::function<TPresetRecord()> Make;
};

const TRecordCase RecordCases[] = {
    {"defaults", [] { return Stored("Boat", 34, Defaults()); }},
    {"every code zero, older monitor", [] { return Stored("Zero", 33, R{}); }},
    {"top codes in each prescaler, two-byte capacity",
        [] { return Stored("Top 1:5", 34, AllTop(1)); }},
    {"top codes, prescaler 1:10", [] { return Stored("Top 1:10", 34, AllTop(2)); }},
    {"settings later firmware added: aux input as backlight switch, both communication bits, setup lock",
        [] {
            R r = Defaults();
            r.AuxMode = 1;
            r.CommunicationMode = 3;
            // 3 sets bits 0 and 1 together.
            r.SetupLock = 1;
            r.BacklightMode = 14;
            r.BatteryTemperature = 71;
            r.ChargeEfficiencyFactor = 51;
            return Stored("Late", 34, r);
        }},
    {"reserved slots 25 and 43 to 49 hold codes", [] { return Stored("Reserved", 34, ReservedSet()); }},
    {"padding after the name and reserved bytes not zero",
        [] { return Stored("Pad", 34, Defaults(), {{5, 0x41}, {255, 0x7f}, {256, 0xff}, {323, 0x01}}); }},
    {"untyped, as a faulty selector stored them", [] { return Stored("Old", -1, Defaults()); }},
    {"Windows-1252 name: accents, euro, an undefined byte, a zero byte",
        [] { return Stored(std::string("Caf\xe9 \x80 \x81 a\0b", 10), 34, Defaults()); }},
    {"name of 255 bytes", [] { return Stored(std::string(255, 'n'), 34, Defaults()); }},
};

TEST(PresetRecordText, EveryRecordComesBackByteForByte)
{
    // Each record goes through the text alone, so a failure names its case; the next test sends
    // all of them together through files.
    for (const TRecordCase& c : RecordCases) {
        SCOPED_TRACE(c.Title);
        const TPresetRecord record = c.Make();
        const std::string text = PresetRecordsText({record});
        const TPresetRecordImport back = PresetRecordsOfText(text);
        ASSERT_TRUE(back.Ok()) << AllErrors(back.Errors) << text;
        ASSERT_EQ(back.Records.size(), 1u);
        // Raw is the real byte-for-byte check; the two checks after it cover the fields read from
        // those bytes.
        EXPECT_EQ(back.Records[0].Raw, record.Raw);
        EXPECT_EQ(back.Records[0].Name, record.Name);
        EXPECT_EQ(back.Records[0].DeviceType, record.DeviceType);
    }
}

TEST(PresetRecordText, AWholePresetFileComesBackByteForByteThroughTheStore)
{
    QTemporaryDir dir;
    const std::string from = dir.filePath("From.qr").toStdString();
    const std::string to = dir.filePath("To.qr").toStdString();
    QByteArray original;
    // The expected file is simply the raw records one after another, in table order.
    for (const TRecordCase& c : RecordCases)
        original.append(reinterpret_cast<const char*>(c.Make().Raw.data()), TPresetRecord::Size);
    // Both files are created, but only the first gets content. Its bytes are written directly, so
    // the store reads records it did not save itself.
    for (const std::string& name : {from, to}) {
        QFile file(QString::fromStdString(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        if (name == from)
            file.write(original);
    }
    const std::string text = PresetRecordsText(TPresetStore(from).Records());
    const TPresetRecordImport back = PresetRecordsOfText(text);
    ASSERT_TRUE(back.Ok()) << AllErrors(back.Errors);
    // The target starts empty, so after the import it must hold exactly these records, in the same
    // order.
    TPresetStore(to).Import(back.Records);
    QFile result(QString::fromStdString(to));
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll(), original);
}

TEST(PresetRecordText, OnlyBytesOutsideNameTypeAndSetupAreCarried)
{
    // Byte 0 holds the name's length and "Abc" takes bytes 1 to 3, so byte 4 is the first one the
    // name does not account for. Byte 300 lies before the device type.
    const TPresetText text = PresetTextOf(Stored("Abc", 34, Defaults(), {{4, 0x11}, {300, 0x22}}));
    EXPECT_EQ(text.Name, "Abc");
    EXPECT_EQ(text.OtherBytes, (std::map<uint32_t, uint8_t>{{4, 0x11}, {300, 0x22}}));
}

// One preset that must be refused. Setting has to match the error exactly, while Says need only
// occur in its message.
struct TUnstorableCase {
    const char* Title;
    std::string Name;        // the preset's name in the text (UTF-8)
    const char* Added;       // a line added after the type, or null
    std::string Setting;     // what the error names
    // "[preset" stands for the heading of the refused preset, not for the first heading in the
    // text.
    const char* LinePrefix;  // the line it names
    const char* Says;
};

// The byte rows add a line that claims a byte already owned by another part of the record. "Boat"
// takes bytes 1 to 4, so byte.4 is its last letter, and byte.0 is refused even though 0x04 is the
// name's true length. The name rows add nothing, and their error falls on the heading. 256 letters
// are one more than the longest name the round trip accepts.
const TUnstorableCase UnstorableCases[] = {
    {"byte in the name's length", "Boat", "byte.0 = 0x04", "byte.0", "byte.0", "the name's length"},
    {"byte in the name", "Boat", "byte.4 = 0x41", "byte.4", "byte.4", "lies in the name"},
    {"byte in the device type", "Boat", "byte.325 = 0x01", "byte.325", "byte.325", "the device type"},
    {"byte in the setup", "Boat", "byte.400 = 0x01", "byte.400", "byte.400", "the setup"},
    {"byte past the record", "Boat", "byte.600 = 0x01", "byte.600", "byte.600", "no byte of a stored preset"},
    {"name Windows-1252 cannot hold", "Boat \xe2\x9c\x93", nullptr, "preset \"Boat \xe2\x9c\x93\"", "[preset",
        "cannot store"},
    {"empty name", "", nullptr, "preset \"\"", "[preset", "the name is empty"},
    {"name of spaces", "   ", nullptr, "preset \"   \"", "[preset", "the name is blank"},
    {"name of no-break spaces", "\xc2\xa0\xc2\xa0", nullptr, "preset \"\xc2\xa0\xc2\xa0\"", "[preset",
        "the name is blank"},
    {"name longer than 255 bytes", std::string(256, 'n'), nullptr, "preset \"" + std::string(256, 'n') + "\"",
        "[preset", "at most 255"},
};

TEST(PresetRecordText, APresetThatCannotBeStoredAsWrittenIsRefusedWithItsLine)
{
    for (const TUnstorableCase& c : UnstorableCases) {
        SCOPED_TRACE(c.Title);
        TPresetText preset;
        preset.Name = c.Name;
        preset.DeviceType = 34;
        preset.Setup = Defaults().ToBytes();
        // A good preset before it, so that the line is not the first section's.
        std::string text = ExportPresetText({PresetTextOf(Stored("First", 34, Defaults())), preset});
        if (c.Added) {
            // Finds the type line that belongs to the refused preset by searching from its
            // heading. The rows with an added line are all named Boat, so the open-ended search
            // cannot stop at the preset named First.
            const size_t type = text.find("type = ", text.find("[preset \"" + c.Name));
            // Inserts just after the line break of the type line, so the added line stays inside
            // the same section.
            text.insert(text.find('\n', type) + 1, std::string(c.Added) + "\n");
        }
        // The closing quote matters for the empty name: without it the search would stop at the
        // heading of First.
        const size_t section = text.find("[preset \"" + c.Name + "\"]");
        // LineOf returns the first match, which for "[preset" would be the good preset's heading.
        // The heading's line is therefore counted as the line breaks before it plus one.
        const size_t line = std::string(c.LinePrefix) == "[preset"
            ? static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(section), '\n') + 1)
            : LineOf(text, c.LinePrefix);
        const TPresetRecordImport result = PresetRecordsOfText(text);
        // The good preset is held back too: one error empties the whole result.
        EXPECT_TRUE(result.Records.empty());
        ASSERT_EQ(result.Errors.size(), 1u) << AllErrors(result.Errors);
        EXPECT_EQ(result.Errors[0].Line, line) << AllErrors(result.Errors);
        EXPECT_EQ(result.Errors[0].Setting, c.Setting);
        EXPECT_NE(result.Errors[0].Message.find(c.Says), std::string::npos) << AllErrors(result.Errors);
    }
}

TEST(PresetRecordText, ThePresetOfOneNameAndTypeTwiceIsRefusedButTypedAndUntypedMayShareAName)
{
    // Same name, but types 34 and -1, so the two do not clash.
    const std::string both = PresetRecordsText({Stored("Boat", 34, Defaults()), Stored("Boat", -1, AllTop(0))});
    const TPresetRecordImport shared = PresetRecordsOfText(both);
    ASSERT_TRUE(shared.Ok()) << AllErrors(shared.Errors);
    EXPECT_EQ(shared.Records.size(), 2u);

    // The setups differ, yet name and type are equal, and that is enough to refuse the text.
    const std::string twice = PresetRecordsText({Stored("Boat", 34, Defaults()), Stored("Boat", 34, AllTop(0))});
    const TPresetRecordImport result = PresetRecordsOfText(twice);
    EXPECT_TRUE(result.Records.empty());
    ASSERT_EQ(result.Errors.size(), 1u) << AllErrors(result.Errors);
    // The error belongs to the second heading, found by searching from the end; its message must
    // also point back to the first.
    EXPECT_EQ(result.Errors[0].Line, static_cast<size_t>(std::count(twice.begin(),
                                         twice.begin() + static_cast<long>(twice.rfind("[preset")), '\n') + 1));
    EXPECT_NE(result.Errors[0].Message.find("first on line " + std::to_string(LineOf(twice, "[preset"))),
        std::string::npos);
}

TEST(PresetRecordText, NamesAlreadyStoredAreFoundOnceAndCanBeLeftOut)
{
    const TPresetRecordImport import = PresetRecordsOfText(PresetRecordsText(
        {Stored("Boat", 34, Defaults()), Stored("Boat", -1, Defaults()), Stored("Caf\xe9", 33, Defaults()),
            Stored("New", 34, Defaults())}));
    ASSERT_TRUE(import.Ok());
    // Boat and Caf\xe9 are stored under types other than those imported, so a match shows that
    // only names are compared.
    const std::vector<TPresetRecord> stored = {Stored("Boat", 33, Defaults()), Stored("Caf\xe9", 34, Defaults()),
        Stored("Other", 34, Defaults())};
    // Boat is imported twice but listed once. The list is in UTF-8, whereas a record's Name stays
    // in Windows-1252, as the checks below show.
    EXPECT_EQ(import.NamesIn(stored), (std::vector<std::string>{"Boat", "Caf\xc3\xa9"}));
    // Leaving out one name drops both of its records, typed and untyped; the others keep their
    // order.
    const std::vector<TPresetRecord> kept = import.Without({"Boat"});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].Name, "Caf\xe9");
    EXPECT_EQ(kept[1].Name, "New");
}

} // namespace

// A text is read up to its limit and one byte past it, never further: from
// a file, whose size is known before reading, and from a pipe, which says
// nothing of its size and may never end. (The limit is small here; the
// command line's tests use the real one.)
TEST(PresetRecordText, ATextIsReadUpToItsLimitFromAFileOrAPipe)
{
    ::signal(SIGPIPE, SIG_IGN); // the writer of a refused pipe meets a closed end
    constexpr size_t Limit = 200000;
    const struct {
        const char* Title;
        bool Pipe;
        // For a file, 0 means an empty one.
        size_t Size; // 0: a pipe that never ends
        const char* Says; // null: read whole
    } cases[] = {
        {"file at the limit", false, Limit, nullptr},
        {"file one byte over", false, Limit + 1, "200001 bytes; the limit is 200000 bytes"},
        {"empty file", false, 0, nullptr},
        {"pipe at the limit", true, Limit, nullptr},
        {"pipe one byte over", true, Limit + 1, "reading stopped at 200001 bytes; the limit is 200000 bytes"},
        {"pipe without end", true, 0, "reading stopped at 200001 bytes; the limit is 200000 bytes"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        std::string content;
        // A repeating alphabet rather than a single letter, so that a lost or shifted block is
        // likely to show in the comparison.
        for (size_t i = 0; i < c.Size; ++i)
            content += static_cast<char>('a' + i % 26);
        std::string name = dir.filePath("text").toStdString();
        std::thread writer;
        int ends[2] = {-1, -1};
        if (c.Pipe) {
            ASSERT_EQ(::pipe(ends), 0);
            // LoadPresetText takes a file name, so the pipe's read end is passed as a path under
            // /proc.
            name = "/proc/self/fd/" + std::to_string(ends[0]);
            // The writer needs its own thread because a pipe holds only a limited amount and then
            // blocks until someone reads. It uses locals by reference, which is sound because it
            // is joined before they go out of scope.
            writer = std::thread([&c, &content, &ends] {
                const std::string endless(4096, 'z');
                size_t done = 0;
                for (;;) {
                    const std::string& piece = c.Size ? content : endless;
                    // A write may take only part of the piece, so finite content goes on from
                    // done. The endless piece is sent from its start each time.
                    const ssize_t n = ::write(ends[1], piece.data() + (c.Size ? done : 0), piece.size() - (c.Size ? done : 0));
                    // Once the read end is closed, write fails with -1 instead of killing the
                    // process, because SIGPIPE is ignored; this is how the endless case stops.
                    if (n <= 0)
                        break;
                    done += static_cast<size_t>(n);
                    // Leaving here closes the write end, which gives the reader its end of input.
                    // At exactly the limit, the reader could otherwise wait for a further byte.
                    if (c.Size && done == content.size())
                        break;
                }
                ::close(ends[1]);
            });
        } else {
            // The file cases share one name, so Truncate is needed: the empty case follows one of
            // 200001 bytes.
            QFile file(QString::fromStdString(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content.data(), static_cast<qint64>(content.size()));
        }
        // A refused text must leave the caller's string as it was, and this value makes a change
        // visible.
        std::string text = "before";
        const std::string error = LoadPresetText(name, text, Limit);
        if (c.Pipe) {
            ::close(ends[0]); // ends the writer of a pipe that was not read to its end
            // The join has to come after the close above. While the read end stays open, a writer
            // facing a full pipe would block and never finish.
            writer.join();
        }
        if (c.Says) {
            EXPECT_NE(error.find(" is too large for a preset text: "), std::string::npos) << error;
            EXPECT_NE(error.find(c.Says), std::string::npos) << error;
            EXPECT_EQ(text, "before");
        } else {
            EXPECT_EQ(error, "");
            // Compared as a bool, so that a failure does not print up to 200000 characters twice.
            EXPECT_TRUE(text == content);
        }
    }
}
