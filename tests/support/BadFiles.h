#pragma once

// Contents of files that no editor wrote, for the tests of bad files.

#include <QByteArray>

// Size bytes of every value, zeros among them.
inline QByteArray BinaryBytes(int Size)
{
    QByteArray bytes(Size, '\0');
    for (int i = 0; i < Size; ++i)
        bytes[i] = static_cast<char>((static_cast<unsigned>(i) * 151u + 7u) % 256u);
    return bytes;
}
