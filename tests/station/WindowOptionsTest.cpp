/*
 * Runs ParseWindowOptions over a table of whole argument lists, program name first. Each row holds
 * the expected return value, error text and options, and every list is parsed into fresh objects
 * so that no result carries over.
 */
#include "app/WindowOptions.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowOptionsTest, ReadsItsOwnOptionsAndLeavesTheToolkitsAlone)
{
    struct TCase {
        std::vector<std::string> Arguments;
        bool Parsed;
        bool Help, Version;
        std::string Folder, Error;
    };
    // Expected for both ways of leaving the folder out: no argument after --settings, and nothing
    // after its equals sign.
    const std::string needsFolder = "--settings needs a folder: --settings DIR";
    const TCase cases[] = {
        {{"Quarnel"}, true, false, false, "", ""},
        {{"Quarnel", "--help"}, true, true, false, "", ""},
        {{"Quarnel", "-h"}, true, true, false, "", ""},
        {{"Quarnel", "--version"}, true, false, true, "", ""},
        {{"Quarnel", "-v"}, true, false, true, "", ""},
        {{"Quarnel", "--settings", "/srv/bench 1"}, true, false, false, "/srv/bench 1", ""},
        {{"Quarnel", "--settings=/srv/bench"}, true, false, false, "/srv/bench", ""},
        // The toolkit's own options pass through untouched.
        {{"Quarnel", "-platform", "offscreen", "--settings", "d"}, true, false, false, "d", ""},
        {{"Quarnel", "--settings"}, false, false, false, "", needsFolder},
        {{"Quarnel", "--settings="}, false, false, false, "", needsFolder},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Arguments));
        TWindowOptions options;
        std::string error;
        EXPECT_EQ(ParseWindowOptions(c.Arguments, options, error), c.Parsed);
        EXPECT_EQ(error, c.Error);
        // Options are compared only after a successful parse; what they hold after a failure is
        // left open.
        if (c.Parsed) {
            EXPECT_EQ(options.Help, c.Help);
            EXPECT_EQ(options.Version, c.Version);
            EXPECT_EQ(options.SettingsFolder, c.Folder);
        }
    }
}

} // namespace
