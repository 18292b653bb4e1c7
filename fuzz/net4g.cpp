#include "camera/Network4GAnswer.h"

#include <cstdint>
#include <cstring>
#include <string>

// The answer arrives as a NUL-terminated text of at most 10239 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 10239)
        size = 10239;
    std::string text(reinterpret_cast<const char*>(data), size);
    Net4GAnswer a = ParseNetwork4GAnswer(text.c_str());
    if (a.kind == Net4GAnswerKind::Network4G) {
        // Every text member stays NUL-terminated within its field.
        const char* texts[] = {a.info.Manufacturer, a.info.Model, a.info.IMEI, a.info.IMSI,
                               a.info.WorkMode, a.info.Operator, a.info.ICCID, a.info.MSISDN};
        for (const char* t : texts) {
            if (strnlen(t, 32) >= 32)
                __builtin_trap();
        }
    }
    return 0;
}
