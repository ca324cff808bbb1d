/*
 * Holds a password in one buffer that is zeroed when it grows, is replaced or goes, and fills it
 * from an environment variable or a descriptor. Both readers store the text through Append, which
 * marks the process not dumpable before the first byte goes in. A secret that was wiped or moved
 * from is empty and may be filled again.
 */
#include "platform/Secrets.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/prctl.h>
#include <unistd.h>

void KeepOutOfCoreDumps()
{
    // Cannot fail for this value: the argument is the only thing checked.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

bool KeptOutOfCoreDumps() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0; }

void WipeMemory(void* Data, size_t Size)
{
    if (Data && Size > 0)
        ::explicit_bzero(Data, Size);
}

TSecret::TSecret(std::string_view Text)
{
    for (char c : Text)
        Append(c);
}

TSecret::TSecret(TSecret&& Other) noexcept : Data(Other.Data), Size(Other.Size), Capacity(Other.Capacity)
{
    Other.Data = nullptr;
    Other.Size = Other.Capacity = 0;
}

TSecret& TSecret::operator=(TSecret&& Other) noexcept
{
    if (this != &Other) {
        Wipe();
        Data = Other.Data;
        Size = Other.Size;
        Capacity = Other.Capacity;
        Other.Data = nullptr;
        Other.Size = Other.Capacity = 0;
    }
    return *this;
}

void TSecret::Append(char Byte)
{
    if (!Data)
        KeepOutOfCoreDumps();
    if (Size == Capacity) {
        // Grown by hand: a reallocation would free the old bytes unwiped.
        const size_t capacity = Capacity == 0 ? 64 : Capacity * 2;
        char* grown = new char[capacity];
        if (Size > 0)
            std::memcpy(grown, Data, Size);
        // At the 65th byte, say, the full 64 are copied to a 128-byte buffer before the old one is
        // zeroed. On the first byte Data is null and Capacity 0, which WipeMemory skips.
        WipeMemory(Data, Capacity);
        delete[] Data;
        Data = grown;
        Capacity = capacity;
    }
    Data[Size++] = Byte;
}

void TSecret::DropLast()
{
    if (Size > 0)
        Data[--Size] = '\0';
}

void TSecret::Wipe()
{
    WipeMemory(Data, Capacity);
    delete[] Data;
    Data = nullptr;
    Size = Capacity = 0;
}

TSecret TakeSecretFromEnvironment(const char* Name)
{
    char* value = std::getenv(Name);
    if (!value)
        return {};
    // Out of the dumps before anything else: the value is in memory already.
    if (*value)
        KeepOutOfCoreDumps();
    TSecret secret{std::string_view(value)};
    // Done after the copy is made but before unsetenv, while value still points at the text.
    WipeMemory(value, std::strlen(value));
    ::unsetenv(Name);
    return secret;
}

TSecretRead ReadSecretLine(int Fd, TSecret& Line, size_t MaxBytes)
{
    Line.Wipe();
    KeepOutOfCoreDumps();
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(Fd, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            Line.Wipe();
            errno = error;
            return TSecretRead::Failed;
        }
        if (n == 0 || byte == '\n')
            break;
        // Checked before the byte is stored, so exactly MaxBytes fit, a '\r' included: with 8,
        // eight letters and "\r\n" give TooLong. The rest of the line stays unread in Fd.
        if (Line.View().size() >= MaxBytes) {
            Line.Wipe();
            return TSecretRead::TooLong;
        }
        Line.Append(byte);
        WipeMemory(&byte, 1);
    }
    if (!Line.Empty() && Line.View().back() == '\r')
        Line.DropLast();
    return TSecretRead::Read;
}
