#pragma once
// Workbooks whose package leaves it open which part a reader takes, made by
// tests/excel/ambiguous_workbook.py (openpyxl and zipfile, through /usr/bin/python3).

#include "support/Workbooks.h"

#include <cstdlib>
#include <string>

namespace testwb {

// kind: "same-name", "case-variant" or "duplicate-id" (see the script).
inline void MakeAmbiguous(const std::string& kind, const std::string& path)
{
    const char* source = std::getenv("KESTREL_SOURCE_DIR");
    ASSERT_TRUE(source) << "KESTREL_SOURCE_DIR is not set";
    const std::string command = "/usr/bin/python3 " + Quote(std::string(source) + "/tests/excel/ambiguous_workbook.py") +
                                " " + Quote(kind) + " " + Quote(path);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace testwb
