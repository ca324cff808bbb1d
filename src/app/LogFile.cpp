#include "app/LogFile.h"

#include <QFile>

QString TLogFile::LevelName(int Level)
{
    switch (Level) {
    case 0: return "progress";
    case 1: return "connection";
    case 3: return "error";
    case 4: return "success";
    default: return QString();
    }
}

bool TLogFile::Append(int Level, const QString& Message, const QDateTime& When)
{
    const QString level = LevelName(Level);
    if (level.isEmpty())
        return true;
    // One entry, one line: breaks and tabs in a message (a device or port
    // name, an error text) must not forge further entries.
    QString text = Message;
    for (QChar& ch : text)
        if (ch.category() == QChar::Other_Control)
            ch = ' ';
    const QByteArray line =
        (When.toString("yyyy-MM-dd HH:mm:ss") + '\t' + level + '\t' + text + '\n').toUtf8();
    QFile file(Name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    return file.write(line) == line.size() && file.flush();
}
