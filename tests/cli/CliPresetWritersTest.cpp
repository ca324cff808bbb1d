// Two quarnel-cli programs storing presets in one file at once: each waits
// while the other rewrites the file, then stores on top of what the other
// stored. None is refused and no preset of either is lost.
#include "cli/CliFixture.h"

#include "app/PresetRecordText.h"
#include "support/Deadline.h"
#include "support/ProcessChain.h"

#include <set>

namespace {

class CliPresetWriters : public CliTest {
protected:
    // Count more presets, so that each rewrite of the file takes a while.
    void Grow(size_t Count)
    {
        TKalvexProSetupRecord record;
        record.LoadDefaults();
        std::vector<TPresetRecord> records;
        for (size_t i = 0; i < Count; ++i)
            records.push_back(TPresetRecord::Make("Stored " + std::to_string(100000 + i), 34, record.ToBytes()));
        TPresetStore(PathOf("Presets.qr")).Import(records);
    }
    // The command lines that import the presets named Prefix 1 to Count,
    // one by one, each from a text of its own.
    std::vector<QStringList> ImportsOf(const std::string& Prefix, int Count)
    {
        TKalvexProSetupRecord record;
        record.LoadDefaults();
        std::vector<QStringList> runs;
        for (int i = 1; i <= Count; ++i) {
            const std::string name = Prefix + " " + std::to_string(i);
            const QString text = QString::fromStdString(PathOf(name.c_str())) + ".txt";
            EXPECT_EQ(SavePresetText(text.toStdString(),
                          PresetRecordsText({TPresetRecord::Make(name, 34, record.ToBytes())}), {})
                          .Message,
                "");
            runs.push_back({"--settings", Dir.path(), "presets", "import", text});
            Expected.insert(name);
        }
        return runs;
    }
    std::set<std::string> Expected;
};

} // namespace

TEST_F(CliPresetWriters, TwoCommandLinesSavingAtOnceLoseAndRefuseNothing)
{
    Grow(3000);
    for (const TPresetRecord& r : TPresetStore(PathOf("Presets.qr")).Records())
        Expected.insert(r.Name);
    const QString program = QCoreApplication::applicationDirPath() + "/quarnel-cli";
    TProcessChain first(program, ImportsOf("First", 25));
    TProcessChain second(program, ImportsOf("Second", 25));
    first.Start();
    second.Start();
    ASSERT_TRUE(WaitUntil([&] { return first.Done() && second.Done(); }, 4 * Generous));
    for (const TProcessChain* chain : {&first, &second})
        for (const TProcessChain::TRun& run : chain->Results())
            EXPECT_EQ(run.Exit, 0) << run.Arguments.last().toStdString() << ": " << run.Err.toStdString();
    std::set<std::string> stored;
    for (const TPresetRecord& r : TPresetStore(PathOf("Presets.qr")).Records())
        stored.insert(r.Name);
    EXPECT_EQ(stored, Expected);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(PathOf("Backup of Presets.qr"))));
}
