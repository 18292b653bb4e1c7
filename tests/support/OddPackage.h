#pragma once
// Workbooks with unusual zip packages, made by tests/excel/odd_package.py (openpyxl and
// zipfile, through /usr/bin/python3).

#include "support/Workbooks.h"

#include <cstdlib>
#include <string>

namespace testwb {

// kind: "same-name", "case-variant", "duplicate-id" or "sheet-last" (see the script).
inline void MakeOddPackage(const std::string& kind, const std::string& path)
{
    const char* source = std::getenv("KESTREL_SOURCE_DIR");
    ASSERT_TRUE(source) << "KESTREL_SOURCE_DIR is not set";
    RunProgram("/usr/bin/python3", {std::string(source) + "/tests/excel/odd_package.py", kind, path});
}

}  // namespace testwb
