#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "onvif/OnvifDevice.h"
#include "onvif/Xml.h"

using namespace kestrel::onvif;

// A device's SOAP answer: the reader's limits hold for any bytes, and a fault is read from
// whatever tree comes out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    XmlLimits limits;
    limits.maxBytes = 64 * 1024;
    limits.maxDepth = 24;
    limits.maxElements = 2000;
    auto doc = ParseXml(std::string_view(reinterpret_cast<const char*>(data), size), limits);
    if (!doc) {
        if (doc.reason().empty())
            __builtin_trap();
        return 0;
    }
    std::vector<std::pair<const XmlElement*, int>> todo{{&doc.value(), 1}};
    std::size_t count = 0;
    while (!todo.empty()) {
        auto [e, depth] = todo.back();
        todo.pop_back();
        if (depth > limits.maxDepth || ++count > limits.maxElements)
            __builtin_trap();
        for (const auto& c : e->children)
            todo.push_back({&c, depth + 1});
    }
    (void)FaultReason(*doc);
    (void)doc->Find(ns::kSoap, "Fault");
    return 0;
}
