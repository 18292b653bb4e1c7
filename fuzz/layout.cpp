// Feeds arbitrary bytes to the layout file reader and checks what a loaded layout promises.
#include "label/LabelConfig.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    LabelConfig cfg;
    bool ok = cfg.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    if (ok != (cfg.components.size() >= 4))
        std::abort();
    for (const auto& c : cfg.components) {
        if (c->type == TIP_TYPE_QRCODE && !(c->height == c->width))
            std::abort();
        if (c->value.size() > 4 * LabelConfig::VALUE_MAX_BYTES)
            std::abort();
    }
    // What was read writes out and reads back the same.
    if (ok) {
        LabelConfig again;
        if (!again.LoadFromBytes(cfg.ToBytes()) || again.components.size() != cfg.components.size())
            std::abort();
        for (std::size_t i = 0; i < cfg.components.size(); ++i) {
            if (again.components[i]->value != cfg.components[i]->value)
                std::abort();
        }
    }
    return 0;
}
