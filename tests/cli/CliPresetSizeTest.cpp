// Preset texts of any size through the real quarnel-cli: a text is read up
// to its limit and no further, whatever feeds it, and a large import keeps
// every record whole and in the store's order.
#include "cli/CliFixture.h"

#include "app/PresetRecordText.h"
#include "support/Deadline.h"

#include <algorithm>

#include <QFileInfo>

namespace {

class CliPresetSize : public CliTest {
protected:
    QString Path(const char* Name) const { return QString::fromStdString(PathOf(Name)); }
    QByteArray ReadAll(const QString& Name) const
    {
        QFile file(Name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static TPresetRecord Preset(const std::string& Name, int32_t Type = 34)
    {
        TKalvexProSetupRecord record;
        record.LoadDefaults();
        return TPresetRecord::Make(Name, Type, record.ToBytes());
    }
    // A preset file of these records, in this order.
    static QByteArray FileOf(const std::vector<TPresetRecord>& Records)
    {
        QByteArray bytes;
        for (const TPresetRecord& r : Records)
            bytes.append(reinterpret_cast<const char*>(r.Raw.data()), TPresetRecord::Size);
        return bytes;
    }
    void Write(const QString& Name, const QByteArray& Bytes)
    {
        QFile file(Name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(Bytes), Bytes.size());
    }
    static std::string Number(size_t N)
    {
        std::string digits = std::to_string(N);
        return std::string(6 - digits.size(), '0') + digits;
    }
};

} // namespace

// A valid text padded with comments to exactly the limit imports; one byte
// more is refused with its size and the limit, and the store is untouched.
TEST_F(CliPresetSize, ATextOfTheLimitImportsAndOneByteMoreIsRefused)
{
    // Written piece by piece: the test holds no copy of the text.
    const QString name = Path("limit.txt");
    {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const std::string preset = PresetRecordsText({Preset("Padded")});
        file.write(preset.data(), static_cast<qint64>(preset.size()));
        const std::string comment = "; " + std::string(4000, 'x') + "\n";
        auto left = static_cast<qint64>(PresetTextMaxBytes - preset.size());
        for (; left >= static_cast<qint64>(comment.size()); left -= static_cast<qint64>(comment.size()))
            file.write(comment.data(), static_cast<qint64>(comment.size()));
        file.write((";" + std::string(static_cast<size_t>(left) - 2, 'y') + "\n").c_str(), left);
        file.write("\n"); // one byte too many
    }
    ASSERT_EQ(QFileInfo(name).size(), static_cast<qint64>(PresetTextMaxBytes) + 1);
    const QByteArray before = ReadAll(Path("Presets.qr"));

    const TCliRun over = Run({"presets", "import", name});
    EXPECT_EQ(over.Exit, 2);
    EXPECT_TRUE(over.Err.contains("\"" + name + "\" is too large for a preset text: " +
                                  QString::number(PresetTextMaxBytes + 1) + " bytes; the limit is " +
                                  QString::number(PresetTextMaxBytes) + " bytes. Nothing was imported."))
        << over.Err.toStdString();
    EXPECT_EQ(ReadAll(Path("Presets.qr")), before);

    ASSERT_TRUE(QFile(name).resize(static_cast<qint64>(PresetTextMaxBytes)));
    const TCliRun limit = Run({"presets", "import", name});
    EXPECT_EQ(limit.Exit, 0) << limit.Err.toStdString();
    EXPECT_TRUE(limit.Out.startsWith("imported \"Padded\" (")) << limit.Out.toStdString();
}

// An endless stream through a pipe (standard input here) is read to one
// byte past the limit and refused; the program ends and the writer with it.
TEST_F(CliPresetSize, AnEndlessStreamIsReadToTheLimitAndRefused)
{
    const QByteArray before = ReadAll(Path("Presets.qr"));
    QProcess endless;
    QProcess cli;
    endless.setStandardOutputProcess(&cli);
    endless.start("yes", {"; a comment without end"});
    ASSERT_TRUE(endless.waitForStarted(Generous));
    ASSERT_TRUE(Start(cli, {"presets", "import", "/dev/stdin"}));
    const bool ended = cli.waitForFinished(Generous);
    if (!ended)
        cli.kill();
    endless.kill();
    endless.waitForFinished(Generous);
    ASSERT_TRUE(ended) << "quarnel-cli went on reading";
    EXPECT_EQ(cli.exitCode(), 2);
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    EXPECT_TRUE(err.contains("\"/dev/stdin\" is too large for a preset text: reading stopped at " +
                             QString::number(PresetTextMaxBytes + 1) + " bytes; the limit is " +
                             QString::number(PresetTextMaxBytes) + " bytes."))
        << err.toStdString();
    EXPECT_EQ(ReadAll(Path("Presets.qr")), before);
}

// The export of a store of 10,000 presets imports into an empty store as
// the same file, byte for byte; 1,000 presets whose names fall between the
// stored ones go each to its place by name, every record whole. (Placed by
// a scan of the store per record, this took minutes.)
TEST_F(CliPresetSize, ALargeImportKeepsOrderAndContent)
{
    std::vector<TPresetRecord> stored;
    for (size_t i = 0; i < 10000; ++i)
        stored.push_back(Preset("Stored " + Number(i * 10), i % 3 ? 34 : 33));
    // Bytes of their own in the reserved block, so that a record copied from
    // a wrong place shows.
    for (size_t i = 0; i < stored.size(); ++i) {
        stored[i].Raw[TPresetRecord::ReservedOffset + i % 60] = static_cast<uint8_t>(1 + i % 250);
        stored[i] = TPresetRecord::FromBytes(stored[i].Raw.data());
    }
    const QString big = Dir.filePath("big");
    QDir().mkpath(big);
    Write(big + "/Presets.qr", FileOf(stored));
    const TCliRun exported = Run({"--settings", big, "presets", "export", "--output", Path("big.txt")});
    ASSERT_EQ(exported.Exit, 0) << exported.Err.toStdString();

    const QString empty = Dir.filePath("empty");
    QDir().mkpath(empty);
    Write(empty + "/Presets.qr", {});
    const TCliRun whole = Run({"--settings", empty, "presets", "import", Path("big.txt")});
    ASSERT_EQ(whole.Exit, 0) << whole.Err.toStdString();
    EXPECT_TRUE(ReadAll(empty + "/Presets.qr") == FileOf(stored));

    std::vector<TPresetRecord> added;
    for (size_t i = 0; i < 1000; ++i)
        added.push_back(Preset("Stored " + Number(i * 97) + " new"));
    // Given out of order: each still goes to its place among the stored.
    std::reverse(added.begin(), added.end());
    Write(Path("added.txt"), QByteArray::fromStdString(PresetRecordsText(added)));
    const TCliRun merged = Run({"--settings", big, "presets", "import", Path("added.txt")});
    ASSERT_EQ(merged.Exit, 0) << merged.Err.toStdString();
    std::vector<TPresetRecord> expected = stored;
    expected.insert(expected.end(), added.begin(), added.end());
    std::stable_sort(expected.begin(), expected.end(),
        [](const TPresetRecord& A, const TPresetRecord& B) { return TPresetStore::NameLess(A.Name, B.Name); });
    EXPECT_TRUE(ReadAll(big + "/Presets.qr") == FileOf(expected));
}
