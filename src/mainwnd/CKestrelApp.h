#pragma once
// What the whole process shares: one object, created at start, alive until the end.

#include "export/CExcelExporter.h"
#include "label/LabelConfig.h"

#include <string>

class CKestrelApp {
public:
    // The program's folder (the executable's, or the one given by --home), ending in '/'.
    std::string instancePath;
    // The partner access token of the last successful login; empty until then.
    std::string accessToken;
    // The default label layout: loaded at start-up, what printing reads.
    LabelConfig labelConfig;
    // Appends ICCIDs to the workbook of the day in the instance folder.
    CExcelExporter exporter{instancePath};
};
