#include "cloud/CloudLog.h"

#include "win/CodePage.h"

#include <cstdio>

void CloudLog(LogStream stream, std::string_view text)
{
    FILE* out = stream == LogStream::Out ? stdout : stderr;
    const std::string safe = win::EscapeControls(text);
    std::fwrite(safe.data(), 1, safe.size(), out);
    std::fflush(out);
}
