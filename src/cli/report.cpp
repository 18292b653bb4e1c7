#include "cli/Commands.h"

#include <cstdio>

// Replaced by the real command as its area lands.
int RunReport(int, char**)
{
    std::fprintf(stderr, "kestrel-cli report: not available in this build\n");
    return 2;
}
