#include "cli/Commands.h"

#include <cstdio>

// Replaced by the real command as its area lands.
int RunLabel(int, char**)
{
    std::fprintf(stderr, "kestrel-cli label: not available in this build\n");
    return 2;
}
