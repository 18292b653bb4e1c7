#pragma once
// Writes a new workbook with libxlsxwriter. Internal to the layer.
//
// libxlsxwriter writes to a file name, and writes every part to a file of its own before it
// zips them. None of these files ever has a name: each is an unnamed file in the folder the
// workbook is meant for (where the atomic writer makes its own), or an anonymous memory file
// where that folder's file system keeps no unnamed files; libxlsxwriter reaches the workbook's
// through /proc/self/fd. So a crash or a kill while a workbook is made leaves nothing behind,
// and no copy of its content lies anywhere once it is written.

#include "excel/Parts.h"

#include <string>
#include <vector>

namespace excel {

struct NewSheet {
    std::string name;
    bool allText = false;  // every column formatted as text
    parts::NewRows cells;  // style 0: text format; -1: none
};

// The .xlsx file's bytes for these sheets, made in `folder`. Fails with why, in words for the
// operator.
kestrel::Outcome WriteNewWorkbook(const std::vector<NewSheet>& sheets, const std::string& folder, std::string& bytes);

// Test seam: when set, called while a workbook is made, with "part" each time libxlsxwriter
// opens a scratch file and with "book" once the whole workbook stands in its scratch file.
extern void (*newWorkbookProbe)(const char* stage);

}  // namespace excel
