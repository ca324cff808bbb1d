// A password read from standard input or taken from the environment: one
// line and nothing after it, and no copy left in the environment block.
#include "platform/Secrets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct TLineCase {
    const char* Title;
    std::string Input; // what the writer sent before closing its end
    TSecretRead Result;
    std::string Line;
    std::string Left; // what a later reader still finds
};

TEST(ReadSecretLine, TakesOneLineAndNothingAfterIt)
{
    const std::string longest(1024, 'x');
    const TLineCase cases[] = {
        {"a line and more", "Harbour-7\nnext line\n", TSecretRead::Read, "Harbour-7", "next line\n"},
        {"a line of a terminal in raw mode", "Harbour-7\r\n", TSecretRead::Read, "Harbour-7", ""},
        {"the end of input without a line end", "Harbour-7", TSecretRead::Read, "Harbour-7", ""},
        {"nothing at all", "", TSecretRead::Read, "", ""},
        {"an empty line", "\nHarbour-7\n", TSecretRead::Read, "", "Harbour-7\n"},
        {"the longest line taken", longest + "\n", TSecretRead::Read, longest, ""},
        {"a line too long", longest + "y\n", TSecretRead::TooLong, "", "\n"},
    };
    for (const TLineCase& c : cases) {
        SCOPED_TRACE(c.Title);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_EQ(::write(ends[1], c.Input.data(), c.Input.size()), static_cast<ssize_t>(c.Input.size()));
        ::close(ends[1]);
        TSecret line("left from before");
        EXPECT_EQ(ReadSecretLine(ends[0], line, 1024), c.Result);
        EXPECT_EQ(std::string(line.View()), c.Line);
        std::string left;
        char byte;
        while (::read(ends[0], &byte, 1) == 1)
            left += byte;
        EXPECT_EQ(left, c.Left);
        ::close(ends[0]);
    }
}

TEST(ReadSecretLine, SaysWhenTheDescriptorCannotBeRead)
{
    TSecret line("left from before");
    const int fd = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadSecretLine(fd, line, 1024), TSecretRead::Failed);
    EXPECT_TRUE(line.Empty());
    ::close(fd);
}

TEST(TakeSecretFromEnvironment, LeavesTheVariableGoneAndItsBytesOverwritten)
{
    ASSERT_EQ(::setenv("QUARNEL_TEST_SECRET", "Harbour-7391", 1), 0);
    // The bytes /proc/PID/environ shows for a variable the program started
    // with are where getenv points.
    const char* value = std::getenv("QUARNEL_TEST_SECRET");
    const std::string bytesBefore(value, 12);
    const TSecret secret = TakeSecretFromEnvironment("QUARNEL_TEST_SECRET");
    EXPECT_EQ(secret.View(), bytesBefore);
    EXPECT_EQ(std::getenv("QUARNEL_TEST_SECRET"), nullptr);
    EXPECT_EQ(std::string(value, 12), std::string(12, '\0'));
    EXPECT_TRUE(KeptOutOfCoreDumps());

    EXPECT_TRUE(TakeSecretFromEnvironment("QUARNEL_TEST_UNSET").Empty());
}

} // namespace
