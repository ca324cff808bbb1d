#pragma once

#include <cstddef>
#include <string_view>

// Keeping a password out of what others may read of this process: a core
// file, and /proc/PID/environ and /proc/PID/mem, which a process of the same
// user may read while the process is dumpable.

// Marks this process not dumpable for the rest of its run: a crash leaves no
// core, and its /proc files that show memory and environment belong to root
// from now on. A new program (exec) starts dumpable again.
void KeepOutOfCoreDumps();
bool KeptOutOfCoreDumps();

// Overwrites Size bytes at Data with zeros, a write the compiler may not drop
// although the memory is freed right after.
void WipeMemory(void* Data, size_t Size);

// A password the program holds: its bytes in one buffer of its own, wiped
// when it grows and when it goes. Holding a byte marks the process not
// dumpable. It moves but is never copied, so no stray copy stays behind.
class TSecret {
public:
    TSecret() = default;
    explicit TSecret(std::string_view Text);
    ~TSecret() { Wipe(); }
    TSecret(TSecret&& Other) noexcept;
    TSecret& operator=(TSecret&& Other) noexcept;
    TSecret(const TSecret&) = delete;
    TSecret& operator=(const TSecret&) = delete;

    std::string_view View() const { return {Data, Size}; }
    bool Empty() const { return Size == 0; }
    void Append(char Byte);
    void DropLast();
    // Zeros every byte held and lets the buffer go.
    void Wipe();

private:
    char* Data = nullptr;
    size_t Size = 0;
    size_t Capacity = 0;
};

// Takes the variable's value (empty when unset) and removes the variable.
// The value is overwritten in place first: /proc/PID/environ shows the block
// the program started with, whatever unsetenv does to the list.
TSecret TakeSecretFromEnvironment(const char* Name);

// Reads one line from Fd (its end of line dropped) straight from the
// descriptor, a byte at a time, so that no buffer of the C library keeps a
// copy and nothing after the line is taken from whoever reads on. At the end
// of input the line is what came. Line is empty unless the result is Read.
enum class TSecretRead { Read, TooLong, Failed };
TSecretRead ReadSecretLine(int Fd, TSecret& Line, size_t MaxBytes);
