// Profile files are edited by hand and by installers: any bytes must parse, serialize back to
// the same bytes, and take a write without disturbing what reads see elsewhere.
#include "win/CodePage.h"
#include "win/ProfileFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    win::ProfileDocument doc = win::ProfileDocument::Parse(bytes);
    if (doc.Serialize() != bytes)
        std::abort();

    const auto server = doc.Get("Config", "server");
    const auto other = doc.Get("Other", "user");
    if (!doc.Set("Config", "user", "v"))
        std::abort();
    const win::ProfileDocument again = win::ProfileDocument::Parse(doc.Serialize());
    if (again.Get("config", "USER") != std::optional<std::string>("v") ||
        again.Get("Config", "server") != server || again.Get("Other", "user") != other)
        std::abort();

    // The cuts used on values read from files keep whole characters.
    const std::string cut = win::CutUtf8(bytes, size / 2);
    if (cut.size() > size / 2 || bytes.substr(0, cut.size()) != cut)
        std::abort();
    if (win::IsValidUtf8(bytes) && !win::IsValidUtf8(cut))
        std::abort();
    const std::string decoded = *win::ToUtf8(bytes, "gb2312");
    if (!win::IsValidUtf8(decoded))
        std::abort();
    const std::string gbk = win::Utf8ToGbk(decoded);
    const std::string gbkCut = win::CutGbk(gbk, size / 3);
    if (win::GbkToUtf8(gbkCut).find("\xEF\xBF\xBD") != std::string::npos &&
        decoded.find("\xEF\xBF\xBD") == std::string::npos)
        std::abort();
    return 0;
}
