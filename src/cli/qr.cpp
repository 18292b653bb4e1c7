#include "cli/Commands.h"

#include <cstdio>

// Replaced by the real command as its area lands.
int RunQr(int, char**)
{
    std::fprintf(stderr, "kestrel-cli qr: not available in this build\n");
    return 2;
}
