#pragma once
// Opens a shared module of the program's own: only from the program's module folder, which is
// found from the running executable (/proc/self/exe), never through a search path, the working
// directory or the environment.

#include <string>

namespace modules {

// The folder the program's modules are opened from, ending in '/'; empty when the running
// executable cannot be named.
std::string ModuleFolder();

// dlopen of ModuleFolder() + fileName, symbols bound at once and kept to the module.
// Null with `error` set to the loader's own words (dlerror) when it cannot be opened.
// Modules are never closed: what they made (widgets, Qt's registries) may outlive any caller.
void* OpenOwnModule(const char* fileName, std::string& error);

// The address of `symbol` in `module`; null with `error` set to dlerror's words.
void* ModuleSymbol(void* module, const char* symbol, std::string& error);

}  // namespace modules
