// The main window beside a target that answers every search probe with thousands of
// cameras never seen before: the list stops at the SDK's cap, the honest cameras get their
// ICCIDs all the same, and closing the window ends in time.

#include "WindowWorld.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(FloodWindow, ASerialFloodFillsTheListOnlyUpToTheCap)
{
    camsim::FleetOptions o;
    o.count = 3;
    o.firstCameraAddress = "127.1.63.1";
    o.floodSerials = 3000;
    WindowWorld w;
    ASSERT_EQ(w.StartFleet(o), "");
    ASSERT_EQ(w.OpenWindow(), "");
    ASSERT_TRUE(w.Wnd().ClickControl("searchbtn"));
    const std::vector<camsim::CameraSpec> cams = w.Fleet().Cameras();
    ASSERT_TRUE(WindowWorld::WaitFor([&] {
        for (const camsim::CameraSpec& c : cams) {
            const int row = w.RowOfSerial(c.serialNo);
            if (row < 0 || w.Cell(row, 5) != ShownIccid(c.iccid) || w.Cell(row, 6) != "在线")
                return false;
        }
        return true;
    }, 60000)) << "the honest cameras are listed with their ICCIDs";
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return w.Rows() >= 4096; }, 60000)) << w.Rows();
    WindowWorld::Pump(4500);   // one more collecting tick
    EXPECT_EQ(w.Rows(), 4096);
    EXPECT_EQ(w.Wnd().Session().Table().records.size(), 4096u);

    const auto start = std::chrono::steady_clock::now();
    w.CloseWindow();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "closing ends in time";
}

} // namespace
