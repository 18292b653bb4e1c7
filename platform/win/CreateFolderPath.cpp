/*
 * Creates each missing folder along a '/'-separated path, outermost first, by running stat and
 * then mkdir on every prefix and ignoring every failure.
 */
#include "win/CreateFolderPath.h"

#include <sys/stat.h>

namespace {

void CreateIfMissing(const std::string& folder)
{
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) == 0)
        return;
    ::mkdir(folder.c_str(), 0777);  // failures are ignored by contract
}

}  // namespace

int CreateFolderPath(const std::string& path)
{
    // A leading '/' gives an empty first prefix, which CreateIfMissing skips.
    for (std::size_t pos = path.find('/'); pos != std::string::npos; pos = path.find('/', pos + 1))
        CreateIfMissing(path.substr(0, pos));
    CreateIfMissing(path);
    return 0;
}
