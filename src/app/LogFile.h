#pragma once

#include <QDateTime>
#include <QString>

// The record of what was programmed: every log entry but the separator is
// appended to a text file, one line each:
//   YYYY-MM-DD HH:MM:SS <TAB> level <TAB> message
class TLogFile {
public:
    explicit TLogFile(QString FileName) : Name(std::move(FileName)) {}

    const QString& FileName() const { return Name; }

    // False when the line could not be written; the caller reports that once.
    bool Append(int Level, const QString& Message, const QDateTime& When = QDateTime::currentDateTime());

    // The level's word in the file; empty for levels that are not written.
    static QString LevelName(int Level);

private:
    QString Name;
};
