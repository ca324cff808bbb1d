// The status line's texts: what is open while idle, how far a step has got.
#include "app/StatusLine.h"

#include <gtest/gtest.h>

namespace {

// One row: the three arguments of IdleStatusText in call order, then the exact text expected back.
struct TIdleCase {
    std::vector<std::string> Ports;
    std::vector<std::string> Kits;
    int Answering;
    std::string Text;
};

TEST(StatusLineTest, IdleTextNamesWhatIsOpenAndHowManyAnswer)
{
    // Ports come before kits, and 0 takes the plural. \xC2\xB7 is the middle dot in UTF-8; the
    // space after it also ends the hex escape, which would otherwise swallow the digit.
    const TIdleCase cases[] = {
        {{}, {}, 0, "No port or USB Interface Kit open"},
        {{"COM1"}, {}, 0, "Open: COM1 \xC2\xB7 0 devices answering"},
        {{"COM1", "COM3"}, {"QK0001"}, 1, "Open: COM1, COM3, kit QK0001 \xC2\xB7 1 device answering"},
        {{}, {"QK0001", "QK0002"}, 2, "Open: kit QK0001, kit QK0002 \xC2\xB7 2 devices answering"},
    };
    for (const TIdleCase& c : cases)
        EXPECT_EQ(IdleStatusText(c.Ports, c.Kits, c.Answering), c.Text);
}

TEST(StatusLineTest, ProgressTextCountsOrNamesTheStep)
{
    EXPECT_EQ(ProgressText({"Writing settings", 3, 6}), "Writing settings: 3 of 6");
    // With both numbers 0 the text ends in dots, not "0 of 0".
    EXPECT_EQ(ProgressText({"Enabling installer lock", 0, 0}), "Enabling installer lock...");
}

} // namespace
