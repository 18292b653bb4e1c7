#pragma once

#include <string>

// Makes sure that every folder along the path ('/' separated) exists, creating the missing
// ones from the outermost in. Always returns 0: a folder that cannot be created shows up later
// as the failure of the file operation that needed it.
int CreateFolderPath(const std::string& path);
