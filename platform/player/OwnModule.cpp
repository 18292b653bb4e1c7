/*
 * Finds the folder the running executable lies in through /proc/self/exe and adds the build-set
 * relative path KESTREL_MODULES_FROM_BIN to it. It opens shared modules from that folder by
 * absolute path and looks up their symbols, turning dlerror text into failures.
 */
#include "OwnModule.h"

#include <dlfcn.h>
#include <filesystem>
#include <limits.h>
#include <unistd.h>

namespace modules {

std::string ModuleFolder()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    // readlink adds no terminating zero, so only the returned length is used.
    std::string exe(path, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos)
        return {};
    // The executable's path has no links left in it: "bin/../lib" may be shortened as written.
    const std::filesystem::path folder =
        std::filesystem::path(exe.substr(0, slash + 1) + KESTREL_MODULES_FROM_BIN + "/").lexically_normal();
    return folder.string();
}

kestrel::Result<void*> OpenOwnModule(const char* fileName)
{
    const std::string folder = ModuleFolder();
    if (folder.empty())
        return kestrel::Outcome::Fail("/proc/self/exe: the program's own folder is unknown");
    // An absolute path: dlopen searches nothing.
    const std::string path = folder + fileName;
    // RTLD_NOW makes an unresolved symbol fail the load here. RTLD_LOCAL keeps the module's
    // symbols out of modules loaded later.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        return kestrel::Outcome::Fail(why ? why : path + ": cannot be opened");
    }
    return module;
}

kestrel::Result<void*> ModuleSymbol(void* module, const char* symbol)
{
    ::dlerror();
    // The dlerror call just above clears any older error, so the text read next belongs to this
    // lookup.
    void* address = ::dlsym(module, symbol);
    if (!address) {
        const char* why = ::dlerror();
        return kestrel::Outcome::Fail(why ? why : std::string(symbol) + ": not in the module");
    }
    return address;
}

}  // namespace modules
