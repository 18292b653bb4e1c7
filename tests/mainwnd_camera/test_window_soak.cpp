// A bounded soak: 200 cameras whose sessions drop at random while the list fills. At the
// end every camera is online with its own ICCID, in exactly one row.

#include "WindowWorld.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

namespace {

TEST(DeviceListSoak, RandomSessionDropsSettleToTheWholeFleet)
{
    camsim::FleetOptions o;
    o.count = 200;
    o.nvrs = 20;
    o.withoutEntryLogin = 40;
    o.firstCameraAddress = "127.1.10.1";
    WindowWorld w;
    ASSERT_EQ(w.StartFleet(o), "");
    ASSERT_EQ(w.OpenWindow(), "");

    const uint64_t seed = std::random_device{}();
    std::printf("soak seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> pick(0, o.count - 1);

    ASSERT_TRUE(w.Wnd().ClickControl("searchbtn"));
    // About 40 s of drops: a few sessions every 200 ms, sometimes a burst of many.
    QElapsedTimer t;
    t.start();
    int drops = 0;
    while (t.elapsed() < 40000) {
        WindowWorld::Pump(200);
        const int n = (rng() % 25 == 0) ? 30 : 3;
        for (int k = 0; k < n; ++k, ++drops)
            w.Fleet().DropSession(pick(rng));
    }
    std::printf("soak: %d session drops\n", drops);

    const std::vector<camsim::CameraSpec> cams = w.Fleet().Cameras();
    auto settled = [&] {
        for (const camsim::CameraSpec& c : cams) {
            const int row = w.RowOfSerial(c.serialNo);
            if (row < 0 || w.Cell(row, 6) != "在线" || w.Cell(row, 5) != ShownIccid(c.iccid))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(WindowWorld::WaitFor(settled, 20000));

    std::map<std::string, int> rowsPerSerial;
    for (int r = 0; r < w.Rows(); ++r)
        ++rowsPerSerial[w.Cell(r, 3)];
    EXPECT_EQ(w.Rows(), o.count);
    for (const auto& [serial, n] : rowsPerSerial)
        EXPECT_EQ(n, 1) << serial;
    ASSERT_EQ(w.Wnd().Session().Table().records.size(), size_t(w.Rows()));
    for (int r = 0; r < w.Rows(); ++r) {
        EXPECT_EQ(w.Wnd().Session().Table().records[size_t(r)]->row, r);
        EXPECT_EQ(w.Wnd().Session().Table().records[size_t(r)]->net4gValid, 1);
    }
    int open = 0;
    for (int i = 0; i < o.count; ++i)
        open += w.Fleet().OpenSessions(i);
    EXPECT_EQ(open, o.count);   // one session per camera: no orphan logins
}

} // namespace
