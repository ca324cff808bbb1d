// A flood of rubbish on the bus at the pseudo-terminal's full speed: the
// port's receive thread keeps reading through it, and the monitor is found
// again once the line is clean.
#include "BusFixture.h"

#include <chrono>

TEST_F(BusTest, AFloodOfRubbishLeavesThePortReadingAndTheMonitorIsFoundAgain)
{
    BusOn(1).AddMonitor(1, 34, 103);
    StartAll();
    ASSERT_TRUE(RefreshUntil([&] { return IsReady("COM1", 1); }));

    BusOn(1).SetGarbage(4000); // runt frames and stray bytes before every frame
    const auto floodEnds = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    ASSERT_TRUE(RefreshUntil([&] { return std::chrono::steady_clock::now() > floodEnds; }));
    EXPECT_TRUE(Link->IsReceiving("COM1")) << "the thread ended during the flood";

    BusOn(1).SetGarbage(0);
    const size_t heard = BusOn(1).Sent().size();
    ASSERT_TRUE(RefreshUntil([&] { return IsReady("COM1", 1) && BusOn(1).Sent().size() > heard + 5; }));
    EXPECT_TRUE(Link->IsReceiving("COM1"));
    EXPECT_TRUE(List->RefreshErrors.empty());
}
