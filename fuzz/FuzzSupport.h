#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

// A property that failed: said plainly, then abort, so that libFuzzer keeps
// the input as a crash.
#define FUZZ_CHECK(Condition, What)                                                                         \
    do {                                                                                                    \
        if (!(Condition)) {                                                                                 \
            std::fprintf(stderr, "%s:%d: property failed: %s\n  %s\n", __FILE__, __LINE__, #Condition, What); \
            std::abort();                                                                                   \
        }                                                                                                   \
    } while (0)

// The input taken from the front: small choices first, the rest as bytes.
class TFuzzInput {
public:
    TFuzzInput(const uint8_t* Data, size_t Size) : P(Data), Left(Size) {}

    bool Empty() const { return Left == 0; }
    size_t Remaining() const { return Left; }
    // One byte; 0 once the input is used up.
    uint8_t Byte()
    {
        if (Left == 0)
            return 0;
        --Left;
        return *P++;
    }
    // Up to Count bytes.
    std::vector<uint8_t> Bytes(size_t Count)
    {
        const size_t n = Count < Left ? Count : Left;
        std::vector<uint8_t> out(P, P + n);
        P += n;
        Left -= n;
        return out;
    }
    std::string Rest()
    {
        std::string out(reinterpret_cast<const char*>(P), Left);
        P += Left;
        Left = 0;
        return out;
    }

private:
    const uint8_t* P;
    size_t Left;
};

// A folder of this process's own for the files a target reads and writes;
// it goes when the process ends normally (a crash leaves it to look at).
class TFuzzTempDir {
public:
    TFuzzTempDir()
    {
        // Memory-backed where there is such a folder: the writers sync every
        // file they write, which a disk would make the slowest step by far.
        const char* base = std::getenv("TMPDIR");
        std::string folder = base && *base ? base : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        Path = folder + "/quarnel-fuzz-XXXXXX";
        if (!::mkdtemp(Path.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
    }
    ~TFuzzTempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
    TFuzzTempDir(const TFuzzTempDir&) = delete;
    TFuzzTempDir& operator=(const TFuzzTempDir&) = delete;

    std::string Path;
};

inline const std::string& FuzzTempDir()
{
    static const TFuzzTempDir dir;
    return dir.Path;
}

inline void WriteWholeFile(const std::string& Path, const std::string& Content)
{
    std::FILE* f = std::fopen(Path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr, Path.c_str());
    FUZZ_CHECK(std::fwrite(Content.data(), 1, Content.size(), f) == Content.size(), Path.c_str());
    FUZZ_CHECK(std::fclose(f) == 0, Path.c_str());
}

inline std::string ReadWholeFile(const std::string& Path)
{
    std::string content;
    std::FILE* f = std::fopen(Path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr, Path.c_str());
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        content.append(buffer, n);
    std::fclose(f);
    return content;
}
