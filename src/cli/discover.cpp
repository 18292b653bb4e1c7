#include "cli/Commands.h"

#include <cstdio>

// Replaced by the real command as its area lands.
int RunDiscover(int, char**)
{
    std::fprintf(stderr, "kestrel-cli discover: not available in this build\n");
    return 2;
}
