/*
 * Turns bus messages into wire bytes and back, and device character codes into UTF-8 and back.
 * TFrame flattens one message for sending, while TFrameAssembler takes received bytes one at a
 * time and fills a message when the end byte arrives. Only the assembler keeps state between
 * calls: its position, where 0 means that data bytes are ignored until a start byte comes. The
 * text functions work character by character through one 128-entry table, read directly in one
 * direction and searched in the other.
 */
#include "link/ZelLinkCommon.h"

#include "common/Common.h"

#include <algorithm>

// Data bytes past DataLength do not count, so two messages that differ only in leftover bytes are
// equal. The cap keeps a DataLength above 128 from running off the arrays.
bool operator==(const TZelLinkMessage& A, const TZelLinkMessage& B)
{
    const size_t n = std::min<size_t>(A.DataLength, B.Data.size());
    return A.Start == B.Start && A.Address == B.Address && A.DeviceType == B.DeviceType && A.Code == B.Code &&
        A.DataLength == B.DataLength && std::equal(A.Data.begin(), A.Data.begin() + n, B.Data.begin());
}

TFrame::TFrame(const TZelLinkMessage& Msg)
{
    // A DataLength above 128 is cut to 128, which with the four header bytes and the end byte
    // fills the buffer's 133 bytes exactly.
    const size_t n = std::min<size_t>(Msg.DataLength, Msg.Data.size());
    Buffer[0] = static_cast<uint8_t>(Msg.Start | 0x80);
    Buffer[1] = Msg.Address;
    Buffer[2] = Msg.DeviceType;
    Buffer[3] = Msg.Code;
    std::copy(Msg.Data.begin(), Msg.Data.begin() + n, Buffer.begin() + 4);
    Buffer[4 + n] = EndByte;
    Length = 5 + n;
}

bool TFrameAssembler::Push(uint8_t Byte, TZelLinkMessage& Msg)
{
    if (Byte < 0x80) {
        if (Position > 0) {
            Buffer[Position] = Byte;
            // Wrapping to 0 abandons an over-long frame until the next start byte.
            Position = (Position + 1) % 128;
        }
        return false;
    }
    // A start byte in the middle of a frame drops what was gathered and begins anew, so a lost end
    // byte costs only the frame it belonged to.
    if (Byte != TFrame::EndByte) {
        Buffer[0] = Byte;
        Position = 1;
        return false;
    }
    // The length counts the start byte: 80 05 7F 10 41 FF ends with length 5, which gives one data
    // byte, 41.
    const unsigned length = Position;
    Position = 0;
    if (length < 4)
        return false;
    Msg.Start = Buffer[0];
    Msg.Address = Buffer[1];
    Msg.DeviceType = Buffer[2];
    Msg.Code = Buffer[3];
    Msg.DataLength = static_cast<uint8_t>(length - 4);
    std::copy(Buffer.begin() + 4, Buffer.begin() + length, Msg.Data.begin());
    // Feed reuses one message for a whole run, so without this the data of an earlier, longer
    // frame would stay behind the new data.
    std::fill(Msg.Data.begin() + (length - 4), Msg.Data.end(), 0);
    return true;
}

namespace {

// Device code -> character. Codes 16, 126 and 127 are "_".
constexpr char32_t DeviceCharacters[128] = {
    U' ', U' ', U' ', U'@', U'&', U'%', U'\u00B0', U'#',                // 0..7
    U'^', U'|', U'(', U')', U'<', U'>', U'/', U'\\',                    // 8..15
    U'_', U'$', U'=', U'*', U'+', U'-', U'0', U'1',                     // 16..23
    U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9',                     // 24..31
    U' ', U'A', U'B', U'C', U'D', U'E', U'F', U'G',                     // 32..39
    U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',                     // 40..47
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W',                     // 48..55
    U'X', U'Y', U'Z', U'a', U'b', U'c', U'd', U'e',                     // 56..63
    U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm',                     // 64..71
    U'n', U'o', U'p', U'q', U'r', U's', U't', U'u',                     // 72..79
    U'v', U'w', U'x', U'y', U'z', U'\u00C4', U'\u00C5', U'\u00C6',      // 80..87
    U'\u00C7', U'\u00C9', U'\u00D1', U'\u00D6', U'\u00DC', U'\u00DF',   // 88..93
    U'\u00E4', U'\u00E5', U'\u00E0', U'\u00E1', U'\u00E2', U'\u00E6',   // 94..99
    U'\u00E7', U'\u00EB', U'\u00E8', U'\u00E9', U'\u00EA',              // 100..104
    U'\u00EF', U'\u00EC', U'\u00ED', U'\u00EE', U'\u00F1', U'\u00F6',   // 105..110
    U'\u00F2', U'\u00F3', U'\u00F4', U'\u00FC', U'\u00F9', U'\u00FA',   // 111..116
    U'\u00FB', U'\u00FF',                                               // 117..118
    U'.', U',', U':', U';', U'\'', U'!', U'?',                          // 119..125
    U'_', U'_',                                                         // 126..127
};

constexpr uint8_t UnknownCharacterCode = 16;
constexpr uint8_t SpaceCode = 32;

} // namespace

char32_t DeviceToDisplayChar(uint8_t Code) { return Code < 128 ? DeviceCharacters[Code] : U'_'; }

uint8_t DisplayToDeviceChar(char32_t Ch)
{
    // The table holds a blank at 0, 1, 2 and 32; the search below would stop at 0.
    if (Ch == U' ')
        return SpaceCode;
    if (Ch == U'_')
        return UnknownCharacterCode;
    // The lowest matching code wins where a character occurs more than once.
    for (uint8_t code = 0; code < 128; ++code)
        if (DeviceCharacters[code] == Ch)
            return code;
    return UnknownCharacterCode;
}

std::string DeviceToDisplayText(const uint8_t* Codes, size_t Count)
{
    std::string text;
    for (size_t i = 0; i < Count; ++i)
        AppendUtf8(text, DeviceToDisplayChar(Codes[i]));
    return text;
}

std::string DisplayToDeviceText(const std::string& Utf8Text)
{
    std::string codes;
    for (char32_t ch : DecodeUtf8(Utf8Text))
        codes += static_cast<char>(DisplayToDeviceChar(ch));
    return codes;
}
