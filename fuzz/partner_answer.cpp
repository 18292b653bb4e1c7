// Partner answers come from the network: judging them and masking them for diagnostics
// must cope with any bytes.
#include "cloud/HttpText.h"
#include "cloud/PartnerJson.h"
#include "win/CodePage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    return 0;
}
