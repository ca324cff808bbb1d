/*
 * Writes entries through TLogFile into a temporary folder and compares the file's exact bytes,
 * then checks that a failed write is reported.
 */
#include "app/LogFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

TEST(LogFile, AppendsOneLinePerEntryWithLevelWords)
{
    QTemporaryDir dir;
    TLogFile log(dir.filePath("Quarnel.log"));
    const QDateTime when(QDate(2026, 12, 15), QTime(14, 3, 27));
    EXPECT_TRUE(log.Append(0, "Programming device...", when));
    EXPECT_TRUE(log.Append(5, "", when)); // the separator is not written
    EXPECT_TRUE(log.Append(1, "Connected: Kalvex Pro", when));
    // CR, LF and tab each become one space, hence two spaces after "Error"; otherwise the text
    // could start a false entry or column.
    EXPECT_TRUE(log.Append(3, "Error\r\nforged\tline", when));
    EXPECT_TRUE(log.Append(4, "Device programmed successfully!", when));
    // The log object is still alive here, so entries must reach the file without waiting for its
    // destructor.
    QFile f(log.FileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(),
        "2026-12-15 14:03:27\tprogress\tProgramming device...\n"
        "2026-12-15 14:03:27\tconnection\tConnected: Kalvex Pro\n"
        "2026-12-15 14:03:27\terror\tError  forged line\n"
        "2026-12-15 14:03:27\tsuccess\tDevice programmed successfully!\n");
}

TEST(LogFile, UnwritableFileAnswersFalse)
{
    QTemporaryDir dir;
    TLogFile log(dir.filePath("no-such-folder/Quarnel.log"));
    EXPECT_FALSE(log.Append(0, "x"));
}
