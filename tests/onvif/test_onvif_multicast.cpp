// The LAN multicast Probe, tested only inside a network namespace this test makes itself
// (unshare -rn: loopback up, a multicast route on it). The test re-runs itself in there and
// first checks that loopback is the only interface it can see; outside, it sends nothing.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "onvif/Discovery.h"

using namespace kestrel::onvif;

namespace {

constexpr const char* kChildMark = "KESTREL_ONVIF_IN_PRIVATE_NETNS";

bool OnlyLoopbackVisible()
{
    struct if_nameindex* list = if_nameindex();
    if (!list)
        return false;
    int count = 0;
    bool lo = false;
    for (struct if_nameindex* i = list; i->if_index != 0; ++i) {
        ++count;
        lo = lo || std::string(i->if_name) == "lo";
    }
    if_freenameindex(list);
    return count == 1 && lo;
}

std::string MessageIdOf(const std::string& probe)
{
    auto at = probe.find(":MessageID>");
    if (at == std::string::npos)
        return {};
    at += 11;
    return probe.substr(at, probe.find('<', at) - at);
}

}  // namespace

TEST(OnvifMulticast, ProbeReachesAGroupMemberInAPrivateNamespace)
{
    if (!std::getenv(kChildMark)) {
        // Outside: only start the inner run. Nothing here touches the network.
        if (std::system("unshare -rn true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "unshare -rn is not permitted here; the multicast Probe is not tested";
        if (std::system("command -v ip >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no ip command to set up the private namespace";
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        std::string command = std::string("unshare -rn sh -c 'ip link set lo up && ip route add 239.255.255.250/32 dev lo && ") +
            kChildMark + "=1 exec \"$0\" --gtest_filter=OnvifMulticast.*' '" + self + "'";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the run inside the private namespace failed";
        return;
    }

    // Inside the namespace this test made.
    ASSERT_TRUE(OnlyLoopbackVisible()) << "more than loopback is visible: no multicast is sent";

    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kDiscoveryPort);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ip_mreqn group{};
    inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
    group.imr_ifindex = static_cast<int>(if_nametoindex("lo"));
    ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group), 0);

    std::atomic<bool> stop{false};
    std::thread responder([&] {
        char buf[65536];
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t got = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (got <= 0)
                continue;
            std::string id = MessageIdOf(std::string(buf, static_cast<std::size_t>(got)));
            std::string answer =
                "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
                "xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
                "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><e:Header><w:RelatesTo>" + id +
                "</w:RelatesTo></e:Header><e:Body><d:ProbeMatches><d:ProbeMatch><w:EndpointReference><w:Address>"
                "urn:uuid:lan-cam</w:Address></w:EndpointReference><d:XAddrs>http://127.0.0.1/onvif/device_service"
                "</d:XAddrs></d:ProbeMatch></d:ProbeMatches></e:Body></e:Envelope>";
            ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    });

    DiscoveryOptions options;
    options.waitMs = 700;
    auto none = Probe({}, options);  // multicast off: nothing to probe
    options.multicast = true;
    auto found = Probe({}, options);
    stop = true;
    responder.join();
    ::close(fd);
    EXPECT_FALSE(none);
    ASSERT_TRUE(found) << found.reason();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].endpoint, "urn:uuid:lan-cam");
    EXPECT_EQ((*found)[0].deviceUrl, "http://127.0.0.1/onvif/device_service");
}
