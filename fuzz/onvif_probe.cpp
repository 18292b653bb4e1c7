#include <cstdint>
#include <string_view>

#include "onvif/Discovery.h"

using namespace kestrel::onvif;

// A ProbeMatches datagram from anyone on the network: bounded lists, a request id always.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    auto matches = ParseProbeMatches(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!matches)
        return 0;
    if (matches->size() > 64)
        __builtin_trap();
    for (const ProbeMatch& m : *matches) {
        if (m.relatesTo.empty() || m.xaddrs.empty() || m.xaddrs.size() > 64 || m.scopes.size() > 64 ||
            m.types.size() > 64)
            __builtin_trap();
    }
    return 0;
}
