// Feeds arbitrary bytes to the layout file reader and its printability check, and checks what
// a loaded layout promises.
// Each input is read on a thread with a small stack: the XML library parses nesting
// recursively, so an input that slips past the reader's nesting bound shows as a stack
// overflow here instead of needing a file deep enough to exhaust the main thread's stack.
#include "label/LabelConfig.h"

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Ample for the reader at its nesting bound, even with sanitizer-sized frames.
constexpr std::size_t kStackBytes = 512 * 1024;

struct Input {
    const std::uint8_t* data;
    std::size_t size;
};

void Check(const std::uint8_t* data, std::size_t size)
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
    // A layout found printable holds what printing relies on: bounded counts and sizes, and
    // a shown QR square that lies on the label.
    if (ok && cfg.CheckPrintable().ok) {
        if (cfg.components.size() > LabelConfig::COMPONENTS_MAX || cfg.num < LabelConfig::PER_ROW_MIN ||
            cfg.num > LabelConfig::PER_ROW_MAX || !(cfg.width >= LabelConfig::WIDTH_MIN) ||
            !(cfg.width <= LabelConfig::WIDTH_MAX) || !(cfg.height >= LabelConfig::HEIGHT_MIN) ||
            !(cfg.height <= LabelConfig::HEIGHT_MAX))
            std::abort();
        const _TIP_LABEL_PARAM& qr = *cfg.components[TIP_SLOT_QRCODE];
        if (qr.bShow && qr.type == TIP_TYPE_QRCODE &&
            !(qr.width >= LabelConfig::QR_SIDE_MIN && qr.width <= LabelConfig::QR_SIDE_MAX && qr.x >= 0 &&
              qr.y >= 0 && qr.x + qr.width <= cfg.width + 0.01 && qr.y + qr.width <= cfg.height + 0.01))
            std::abort();
        for (const auto& c : cfg.components) {
            if (c->bShow && c->type == TIP_TYPE_TEXT &&
                !(c->font >= LabelConfig::FONT_MIN && c->font <= LabelConfig::FONT_MAX))
                std::abort();
        }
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
}

void* Run(void* arg)
{
    const auto* in = static_cast<const Input*>(arg);
    Check(in->data, in->size);
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in{data, size};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStackBytes);
    pthread_t thread;
    if (pthread_create(&thread, &attr, Run, &in) != 0)
        std::abort();
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return 0;
}
