// Partner answers come from the network: judging them and masking them for diagnostics
// must cope with any bytes, nesting far past the JSON reader's stack limit included.
#include "cloud/HttpText.h"
#include "cloud/PartnerJson.h"
#include "win/CodePage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = win::SanitizeUtf8(bytes);
    if (win::SanitizeUtf8(text) != text)
        std::abort(); // cleaning must be idempotent
    const PartnerAnswer answer = JudgePartnerAnswer(text);
    (void)answer;
    const std::string masked = MaskSecrets(bytes);
    if (bytes.find('"') == std::string_view::npos && masked != bytes)
        std::abort(); // only quoted values are ever masked

    // What reaches a terminal holds no control character but line feed and tab.
    const std::string shown = win::EscapeControls(text);
    for (size_t i = 0; i < shown.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(shown[i]);
        const bool c1 = c == 0xC2 && i + 1 < shown.size() && (static_cast<unsigned char>(shown[i + 1]) & 0xE0) == 0x80;
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || c1)
            std::abort();
    }

    // For one input in four, the same text below an accepted answer, nested around the
    // reader's limit of 1000 levels: the judge returns whatever the depth, and never throws.
    if (size > 0 && data[0] % 4 == 0) {
        const size_t depth = 985 + data[0] / 4 % 32;
        const char open = data[0] & 0x80 ? '{' : '[';
        std::string deep = R"({"success":true,"data":)";
        for (size_t i = 0; i < depth; ++i) {
            deep += open;
            if (open == '{')
                deep += R"("a":)";
        }
        deep.append(text, 1, std::string::npos);
        (void)JudgePartnerAnswer(deep);
    }
    return 0;
}
