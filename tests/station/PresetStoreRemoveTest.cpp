#include "app/PresetStore.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

QByteArray Contents(const std::string& Name)
{
    QFile f(QString::fromStdString(Name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

} // namespace

// A name with characters Windows-1252 lacks is in no record; its UTF-8 bytes
// read as Windows-1252 spell other names ("Ω" is CE A9, which is "Î©"; "↑"
// is "â†‘"), and those presets stay.
TEST(PresetStoreRemove, ANameTheFileCannotHoldRemovesNothing)
{
    QTemporaryDir dir;
    TPresetStore store(dir.filePath("Presets.qr").toStdString());
    {
        QFile f(QString::fromStdString(store.FileName()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    std::array<uint8_t, TPresetRecord::SetupSize> setup{};
    store.Save("\xC3\x8E\xC2\xA9", 34, setup);   // "Î©"
    store.Save("\xC3\xA2\xE2\x80\xA0\xE2\x80\x98", 34, setup); // "â†‘", the bytes of "↑"
    store.Save("Plain", 34, setup);
    const QByteArray before = Contents(store.FileName());

    const struct {
        const char* Title;
        std::string Name;
    } cases[] = {
        {"a Greek letter", "\xCE\xA9"},
        {"an arrow", "\xE2\x86\x91"},
        {"bytes that are not UTF-8", "\xCE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        try {
            store.Remove(c.Name);
            ADD_FAILURE() << "removed without a word";
        } catch (const EPresetFileError& e) {
            EXPECT_NE(std::string(e.what()).find("Nothing was removed"), std::string::npos) << e.what();
        }
        EXPECT_EQ(Contents(store.FileName()), before);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(store.BackupFileName())));
    }
    store.Remove("Plain");
    EXPECT_EQ(store.List(34), (std::vector<std::string>{"\xC3\x8E\xC2\xA9", "\xC3\xA2\xE2\x80\xA0\xE2\x80\x98"}));
}
