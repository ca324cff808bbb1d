/*
 * Converts between UTF-8 and Windows-1252 with one table, which covers just the bytes 0x80 to 0x9F
 * because elsewhere byte and code point are equal. Decoding looks a byte up directly, and encoding
 * searches the same mapping backwards, so both directions stay in step.
 */
#include "common/Windows1252.h"

#include "common/Common.h"

namespace {

// Code points of the bytes 0x80..0x9F; 0 marks the five bytes without one.
constexpr char32_t HighControls[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

char32_t ByteToCodePoint(unsigned char b)
{
    if (b >= 0x80 && b < 0xA0)
        return HighControls[b - 0x80] ? HighControls[b - 0x80] : b;
    return b;
}

} // namespace

bool Utf8ToWindows1252(const std::string& Utf8, std::string& Out)
{
    Out.clear();
    std::string result;
    for (char32_t ch : DecodeUtf8(Utf8)) {
        int byte = -1;
        if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
            byte = static_cast<int>(ch);
        } else {
            // Example: U+20AC is found at i = 0 and becomes byte 0x80.
            for (int i = 0; i < 32; ++i)
                if (ByteToCodePoint(static_cast<unsigned char>(0x80 + i)) == ch)
                    byte = 0x80 + i;
        }
        if (byte < 0 || ch == 0xFFFD)
            return false;
        result += static_cast<char>(byte);
    }
    // Assigned only after the last character has passed, so a failure never leaves half a name in
    // Out.
    Out = result;
    return true;
}

std::string Windows1252ToUtf8(const std::string& Bytes)
{
    std::string out;
    for (char c : Bytes)
        AppendUtf8(out, ByteToCodePoint(static_cast<unsigned char>(c)));
    return out;
}
