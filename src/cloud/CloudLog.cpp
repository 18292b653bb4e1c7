/*
 * Writes cloud diagnostics with control characters escaped and flushes each write. Out text goes
 * to stdout until CloudLogOnlyToStandardError sets the shared flag, after which everything goes to
 * stderr.
 */
#include "cloud/CloudLog.h"

#include "win/CodePage.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<bool> onlyToStandardError{false};
}

void CloudLogOnlyToStandardError()
{
    onlyToStandardError.store(true);
}

void CloudLog(LogStream stream, std::string_view text)
{
    FILE* out = stream == LogStream::Out && !onlyToStandardError.load() ? stdout : stderr;
    const std::string safe = win::EscapeControls(text);
    std::fwrite(safe.data(), 1, safe.size(), out);
    std::fflush(out);
}
