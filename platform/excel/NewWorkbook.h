#pragma once
// Writes a new workbook with libxlsxwriter. Internal to the layer.

#include "excel/Parts.h"

#include <string>
#include <vector>

namespace excel {

struct NewSheet {
    std::string name;
    bool allText = false;  // every column formatted as text
    parts::NewRows cells;  // style 0: text format; -1: none
};

// The .xlsx file's bytes for these sheets. Returns an empty text, or why it failed.
std::string WriteNewWorkbook(const std::vector<NewSheet>& sheets, std::string& bytes);

}  // namespace excel
