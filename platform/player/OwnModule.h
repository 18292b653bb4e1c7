#pragma once
// Opens a shared module of the program's own: only from the program's module folder, which is
// found from the running executable (/proc/self/exe), never through a search path, the working
// directory or the environment.

#include "outcome/Outcome.h"

#include <string>

namespace modules {

// The folder the program's modules are opened from, ending in '/'; empty when the running
// executable cannot be named.
std::string ModuleFolder();

// dlopen of ModuleFolder() + fileName, symbols bound at once and kept to the module: never
// null. Fails with the loader's own words (dlerror) when it cannot be opened. Modules are
// never closed: what they made (widgets, Qt's registries) may outlive any caller.
kestrel::Result<void*> OpenOwnModule(const char* fileName);

// The address of `symbol` in `module`, never null; fails with dlerror's words.
kestrel::Result<void*> ModuleSymbol(void* module, const char* symbol);

}  // namespace modules
