/*
 * Implements the POSIX helpers: Fd closes its old descriptor when reset, the open-file soft limit
 * is raised to the hard limit, IPv4 text is converted with inet_pton and inet_ntop, and text is
 * copied into fixed NUL-padded fields. The free functions keep no state.
 */
#include "sdk/wire/Posix.h"

#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace sdkwire {

void Fd::reset(int newFd)
{
    if (fd >= 0)
        ::close(fd);
    fd = newFd;
}

long RaiseOpenFileLimit()
{
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return -1;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit wanted = lim;
        wanted.rlim_cur = lim.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &wanted) == 0)
            lim = wanted;
    }
    return long(lim.rlim_cur);
}

bool ParseIPv4(const std::string& text, uint32_t& addressBE)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    addressBE = a.s_addr;
    return true;
}

bool ParseHostPort(const std::string& text, uint32_t& addressBE, uint16_t& port)
{
    size_t colon = text.rfind(':');
    // The last colon splits host from port; at most five port digits pass (size minus colon at
    // most 6), so the value cannot overflow, and an empty port is refused.
    if (colon == std::string::npos || colon + 1 >= text.size() || text.size() - colon > 6)
        return false;
    if (!ParseIPv4(text.substr(0, colon), addressBE))
        return false;
    long value = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = uint16_t(value);
    return true;
}

std::string FormatIPv4(uint32_t addressBE)
{
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = addressBE;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

void CopyField(char* field, size_t size, const std::string& text)
{
    if (size == 0)
        return;
    // With size 4 and text "ab" plus the two bytes of "é", n starts at 3, a continuation byte, and
    // steps back to 2: "ab" and two NULs are stored.
    size_t n = std::min(text.size(), size - 1);
    // Step back over UTF-8 continuation bytes so no character is split.
    if (n < text.size()) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

}  // namespace sdkwire
