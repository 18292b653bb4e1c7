// The windowless device list against the simulated fleet: the SDK, its callbacks and the
// shared rules under random session drops (also run under ThreadSanitizer).

#include "camera/HeadlessDiscovery.h"
#include "camsim/Fleet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Expected SIM column text: an ICCID longer than 19 characters that starts with 898603 or 898611
// keeps only its first 19, so 89860312345678901234 becomes 8986031234567890123; any other ICCID is
// shown whole.
std::string ShownIccid(const std::string& iccid)
{
    if ((iccid.rfind("898603", 0) == 0 || iccid.rfind("898611", 0) == 0) && iccid.size() > 19)
        return iccid.substr(0, 19);
    return iccid;
}

// Steps the discovery and polls cond about every 20 ms until it holds or timeoutMs passes; the
// last check after the loop still counts a condition reached during the final sleep.
template <typename Cond>
bool StepUntil(HeadlessDiscovery& d, Cond cond, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        d.Step();
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

TEST(HeadlessDiscovery, KindsModelsAndSimColumns)
{
    camsim::FleetOptions o;
    o.count = 12;
    o.nvrs = 2;
    o.decoders = 2;
    o.without4G = 2;
    o.withoutEntryLogin = 3;
    o.defaultUser = "site";
    o.defaultPassword = "pw";
    o.discoveryPort = 0;
    o.firstCameraAddress = "127.1.30.1";
    camsim::Fleet fleet(o);
    ASSERT_EQ(fleet.Start(), "");
    std::printf("fleet seed %llu\n", static_cast<unsigned long long>(fleet.Seed()));
    const auto specs = fleet.Cameras();

    HeadlessDiscovery d({"site", "pw"});
    ASSERT_EQ(d.Start(fleet.SearchTarget()), "");
    auto done = [&] {
        auto cams = d.Cameras();
        // The two decoders in the fleet must never be listed, so the list is complete at two fewer
        // than the specs, and only once every listed camera is online with a known SIM state.
        if (cams.size() != specs.size() - 2)
            return false;
        for (const auto& c : cams)
            if (!c.online || c.sim == SimState::Unknown)
                return false;
        return true;
    };
    ASSERT_TRUE(StepUntil(d, done, 15000));
    std::map<std::string, DiscoveredCamera> bySerial;
    for (const auto& c : d.Cameras())
        bySerial[c.serialNo] = c;
    for (const auto& s : specs) {
        SCOPED_TRACE(s.serialNo + " " + s.deviceType);
        if (s.kind == camsim::DeviceKind::Decoder) {
            EXPECT_EQ(bySerial.count(s.serialNo), 0u);
            continue;
        }
        ASSERT_EQ(bySerial.count(s.serialNo), 1u);
        const DiscoveredCamera& c = bySerial[s.serialNo];
        EXPECT_EQ(c.kind, s.kind == camsim::DeviceKind::Nvr ? "NVR" : "IPC");
        EXPECT_EQ(c.address, s.ipAddress);
        // Cameras without 4G show the fixed no-SIM text instead of an ICCID.
        EXPECT_EQ(c.SimText(), s.has4G ? ShownIccid(s.iccid) : "不支持SIM卡");
    }
    d.Stop();
}

TEST(HeadlessDiscovery, SoakWithRandomSessionDrops)
{
    camsim::FleetOptions o;
    o.count = 200;
    o.nvrs = 20;
    o.withoutEntryLogin = 40;
    o.discoveryPort = 0;
    o.firstCameraAddress = "127.1.40.1";
    camsim::Fleet fleet(o);
    ASSERT_EQ(fleet.Start(), "");
    // The drop seed comes from random_device and is printed next to the fleet seed, so the drops
    // of a failing run can be replayed.
    const uint64_t seed = std::random_device{}();
    std::printf("fleet seed %llu, drop seed %llu\n", static_cast<unsigned long long>(fleet.Seed()),
                static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> pick(0, o.count - 1);

    HeadlessDiscovery d({"", ""});
    ASSERT_EQ(d.Start(fleet.SearchTarget()), "");
    const auto end = Clock::now() + std::chrono::seconds(25);
    int drops = 0;
    while (Clock::now() < end) {
        // A condition that never holds makes StepUntil simply step the discovery for 200 ms.
        StepUntil(d, [] { return false; }, 200);
        // About one round in 25 drops a burst of 30 sessions and the others drop 3; pick may
        // choose the same camera more than once.
        const int n = (rng() % 25 == 0) ? 30 : 3;
        for (int k = 0; k < n; ++k, ++drops)
            fleet.DropSession(pick(rng));
    }
    std::printf("%d session drops\n", drops);

    const auto specs = fleet.Cameras();
    auto settled = [&] {
        auto cams = d.Cameras();
        if (cams.size() != specs.size())
            return false;
        std::map<std::string, const DiscoveredCamera*> bySerial;
        for (const auto& c : cams)
            bySerial[c.serialNo] = &c;
        for (const auto& s : specs) {
            auto it = bySerial.find(s.serialNo);
            if (it == bySerial.end() || !it->second->online || it->second->SimText() != ShownIccid(s.iccid))
                return false;
        }
        return true;
    };
    // Once the drops stop, the list must recover within 30 s to every camera online with its shown
    // ICCID.
    EXPECT_TRUE(StepUntil(d, settled, 30000));
    std::map<std::string, int> perSerial;
    for (const auto& c : d.Cameras())
        ++perSerial[c.serialNo];
    for (const auto& [serial, n] : perSerial)
        EXPECT_EQ(n, 1) << serial;
    // Summed over all cameras, the open sessions must equal the camera count, so reconnecting
    // after drops may leave no extra sessions behind.
    int open = 0;
    for (int i = 0; i < o.count; ++i)
        open += fleet.OpenSessions(i);
    EXPECT_EQ(open, o.count);
    d.Stop();
    fleet.Stop();
}

} // namespace
