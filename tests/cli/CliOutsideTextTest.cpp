// Text from outside as quarnel-cli shows it, and files it is told to write
// that are no files to replace. A preset text with escape codes in a key or
// a name, a name stored with control characters and a binary file are shown
// with each control character as \xHH: no byte of them reaches a terminal
// to clear it or retitle its window. An export never replaces a FIFO, a
// folder or one of the program's own files.

#include "cli/CliFixture.h"
#include "support/BadFiles.h"

#include "app/PresetRecordText.h"
#include "common/Windows1252.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a terminal would act on in Bytes: a C0 control other than the line
// breaks and tabs the program lays out, DEL, a C1 control, or bytes that are
// no UTF-8 (a lone 0x9b is CSI to a terminal that takes 8-bit codes). Empty
// when there is none.
std::string RawControlIn(const QByteArray& Bytes)
{
    if (QString::fromUtf8(Bytes).toUtf8() != Bytes)
        return "bytes that are no UTF-8";
    for (qsizetype i = 0; i < Bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(Bytes[i]);
        const auto next = i + 1 < Bytes.size() ? static_cast<unsigned char>(Bytes[i + 1]) : 0;
        if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7f || (b == 0xc2 && next >= 0x80 && next < 0xa0))
            return "byte " + std::to_string(b) + " at " + std::to_string(i);
    }
    return {};
}

struct THostile {
    const char* Title;
    std::string Text;
    std::string Shown; // as the program shows it
    bool Storable;     // Windows-1252 can hold it in a name
};

const THostile HostileTexts[] = {
    {"OSC window title", "\x1b]0;TITLE-INJECTED\x07", "\\x1b]0;TITLE-INJECTED\\x07", true},
    {"CSI clear", "\x1b[2J", "\\x1b[2J", true},
    {"BEL", "\x07", "\\x07", true},
    {"DEL", "\x7f", "\\x7f", true},
    {"C1 CSI", "\xc2\x9b" "2J", "\\xc2\\x9b2J", false},
    {"C1 CSI as a byte", "\x9b" "2J", "\\x9b2J", false},
    {"C1 OSC", "\xc2\x9d" "0;T\x07", "\\xc2\\x9d0;T\\x07", true},
    {"lone ESC", "\x1b", "\\x1b", true},
};

class CliOutsideText : public CliTest {
protected:
    QString Path(const char* Name) const { return QString::fromStdString(PathOf(Name)); }
    void WriteBytes(const QString& Name, const QByteArray& Bytes) const
    {
        QFile file(Name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(Bytes);
    }
    QByteArray ReadAll(const QString& Name) const
    {
        QFile file(Name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    // The text of one preset for a monitor named Name (UTF-8), as an export writes it.
    static std::string PresetText(const std::string& Name)
    {
        TKalvexProSetupRecord record;
        record.LoadDefaults();
        TPresetText preset;
        preset.Name = Name;
        preset.DeviceType = 34;
        preset.Setup = record.ToBytes();
        return ExportPresetText({preset});
    }
    void ExpectNoRawControl(const TCliRun& Run)
    {
        EXPECT_EQ(RawControlIn(Run.OutBytes), "") << Run.OutBytes.toStdString();
        EXPECT_EQ(RawControlIn(Run.ErrBytes), "") << Run.ErrBytes.toStdString();
    }
};

} // namespace

// Each hostile text in a key, raw in a name, and escaped in a name (as an
// export of a stored name writes it): the first two import nothing and say
// where, the third imports, lists and exports again as it came.
TEST_F(CliOutsideText, ControlCodesFromATextAreShownEscapedAndNeverRaw)
{
    StartAll();
    const std::string body = PresetText("Boat");
    const std::string settings = body.substr(body.find("type = "));
    for (const THostile& h : HostileTexts) {
        SCOPED_TRACE(h.Title);
        const QString file = Path("hostile.txt");

        WriteBytes(file, QByteArray::fromStdString(body + h.Text + " = 1\n"));
        const TCliRun badKey = Run({"presets", "import", file});
        EXPECT_EQ(badKey.Exit, 2);
        EXPECT_TRUE(badKey.Err.contains(QString::fromStdString(h.Shown + ": unknown setting"))) << badKey.Err.toStdString();
        ExpectNoRawControl(badKey);

        const std::string rawName = "Dock" + h.Text;
        WriteBytes(file, QByteArray::fromStdString("[preset \"" + rawName + "\"]\n" + settings));
        const TCliRun raw = Run({"presets", "import", file});
        EXPECT_EQ(raw.Exit, 2);
        EXPECT_TRUE(raw.Err.contains("line 1: ")) << raw.Err.toStdString();
        if (h.Storable) {
            EXPECT_TRUE(raw.Err.contains("raw control character")) << raw.Err.toStdString();
        }
        EXPECT_TRUE(raw.Err.contains(QString::fromStdString("Dock" + h.Shown))) << raw.Err.toStdString();
        ExpectNoRawControl(raw);

        if (!h.Storable)
            continue;
        const std::string text = PresetText(rawName);
        EXPECT_EQ(RawControlIn(QByteArray::fromStdString(text)), "") << text;
        WriteBytes(file, QByteArray::fromStdString(text));
        const TCliRun escaped = Run({"presets", "import", "--replace", file});
        EXPECT_EQ(escaped.Exit, 0) << escaped.Err.toStdString();
        EXPECT_EQ(escaped.Out.toStdString(), "imported \"Dock" + h.Shown + "\" (Kalvex Pro)\n");
        ExpectNoRawControl(escaped);
        const TCliRun list = Run({"presets", "list"});
        EXPECT_EQ(list.Exit, 0);
        EXPECT_TRUE(list.Out.contains(QString::fromStdString("Dock" + h.Shown + "\tKalvex Pro\n"))) << list.Out.toStdString();
        ExpectNoRawControl(list);
        const TCliRun exported = Run({"presets", "export", QString::fromStdString(rawName)});
        EXPECT_EQ(exported.Exit, 0) << exported.Err.toStdString();
        EXPECT_EQ(exported.OutBytes.toStdString(), text);
        ExpectNoRawControl(exported);
        std::string stored;
        ASSERT_TRUE(Utf8ToWindows1252(rawName, stored));
        const std::vector<TPresetRecord> records = TPresetStore(PathOf("Presets.qr")).Records();
        EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const TPresetRecord& r) { return r.Name == stored; }));
    }
}

// A binary file (a program, say) read as a preset text: every line is an
// error, each shown without its control bytes.
TEST_F(CliOutsideText, ABinaryFileImportsNothingAndPrintsNoControlByte)
{
    StartAll();
    WriteBytes(Path("binary"), BinaryBytes(8192));
    const TCliRun run = Run({"presets", "import", Path("binary")});
    EXPECT_EQ(run.Exit, 2);
    EXPECT_TRUE(run.Err.contains("nothing was imported")) << run.Err.toStdString();
    ExpectNoRawControl(run);
}

// A name typed for the preset a device's settings are read as: refused
// when it holds a control character, before any device is looked for.
TEST_F(CliOutsideText, ATypedPresetNameWithAControlCharacterIsRefused)
{
    StartAll();
    const TCliRun run = Run({"read", "--format", "preset", "--name", QString::fromUtf8("Boat\x1b[2J")});
    EXPECT_EQ(run.Exit, 2);
    EXPECT_TRUE(run.Err.contains("holds the control character \\x1b")) << run.Err.toStdString();
    ExpectNoRawControl(run);
}

// Outputs an export must not replace: each is refused with exit code 2 and
// what it is, and stays as it was; a FIFO that a program reads gets the text.
TEST_F(CliOutsideText, AnExportNeverReplacesWhatIsNoFileOfItsOwn)
{
    StartAll();
    const QByteArray presets = ReadAll(Path("Presets.qr"));
    const QByteArray settings = ReadAll(Path("Quarnel.ini"));
    WriteBytes(Path("Production-2026-12-18.csv"), "records\n");
    ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("Presets.qr", PathOf("link.txt").c_str()), 0);
    ASSERT_EQ(::link(PathOf("Quarnel.ini").c_str(), PathOf("hard.txt").c_str()), 0);
    ASSERT_TRUE(QDir().mkdir(Path("folder")));
    const struct {
        const char* Output;
        std::string Said;
    } cases[] = {
        {"fifo", "\"" + PathOf("fifo") + "\" is a FIFO that no program reads"},
        {"Presets.qr", "is the preset file (" + PathOf("Presets.qr") + ")"},
        {"link.txt", "is the preset file ("},
        {"hard.txt", "is the settings file ("},
        {"Production-2026-12-18.csv", "is a production record ("},
        {"folder", "is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Output);
        const TCliRun run = Run({"presets", "export", "--output", Path(c.Output)});
        EXPECT_EQ(run.Exit, 2) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(QString::fromStdString(c.Said))) << run.Err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
    }
    EXPECT_EQ(ReadAll(Path("Presets.qr")), presets);
    EXPECT_EQ(ReadAll(Path("Quarnel.ini")), settings);
    EXPECT_EQ(ReadAll(Path("Production-2026-12-18.csv")), "records\n");
    EXPECT_EQ(Run({"presets", "list"}).Exit, 0);
    struct stat status {};
    ASSERT_EQ(::lstat(PathOf("fifo").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    ASSERT_EQ(::lstat(PathOf("link.txt").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));

    // With a reader, the FIFO takes the text (it fits the pipe's buffer, so
    // the reader may read once the program has ended).
    const int reader = ::open(PathOf("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const TCliRun run = Run({"presets", "export", "--output", Path("fifo")});
    EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
    QByteArray got(65536, '\0');
    const ssize_t n = ::read(reader, got.data(), static_cast<size_t>(got.size()));
    ::close(reader);
    ASSERT_GT(n, 0);
    got.truncate(n);
    EXPECT_EQ(got.toStdString(), PresetRecordsText(TPresetStore(PathOf("Presets.qr")).Records()));
    ASSERT_EQ(::lstat(PathOf("fifo").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}
