#pragma once
// Reading and editing the XML parts of a workbook package. Internal to the layer.
//
// Each reader parses one part and reports what the layer needs of it; each editor returns the
// part with its change spliced in and every other byte kept.

#include "outcome/Outcome.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace excel::parts {

// The sheet's limits: rows and columns are numbered from 1.
constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;

// The rectangle a set of cells covers.
struct CellBox {
    bool empty = true;
    int firstRow = 1, lastRow = 1, firstColumn = 1, lastColumn = 1;
    void Include(int row, int column);
    void Include(const CellBox& other);
};

// "B7" -> column 2, row 7; false for anything else or out of the sheet's limits.
bool ParseCellRef(std::string_view ref, int& row, int& column);
std::string CellRef(int row, int column);

// --- Relationships (_rels/*.rels) and the workbook's list of sheets.

struct Relationship {
    std::string id;
    std::string type;    // the type URI
    std::string target;  // as written
    bool external = false;
};
kestrel::Outcome ReadRelationships(std::string_view xml, std::vector<Relationship>& out);
// True when the relationship type URI ends in "/<kind>" ("officeDocument", "worksheet", ...).
bool HasType(const Relationship& relationship, std::string_view kind);
// The part a relationship of `sourcePart` points to ("xl/workbook.xml" + "worksheets/a.xml"
// -> "xl/worksheets/a.xml"); empty when the target leaves the package.
std::string ResolveTarget(const std::string& sourcePart, const std::string& target);
// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"; "" -> "_rels/.rels".
std::string RelationshipsPartFor(const std::string& part);

struct SheetEntry {
    std::string name;
    std::string relationshipId;
};
kestrel::Outcome ReadSheetList(std::string_view workbookXml, std::vector<SheetEntry>& out);

// --- One worksheet's XML.

struct CellText {
    std::string text;
    int style = -1;  // index into the workbook's cell formats; -1 for none
};
// New rows by row number, cells by column number.
using NewRows = std::map<int, std::map<int, CellText>>;

struct SheetLayout {
    // The rows and cells in the part; a row without cells counts in column A.
    CellBox used;
    // The dimension element, when there is one: its span in the part.
    bool hasDimension = false;
    std::size_t dimensionBegin = 0, dimensionEnd = 0;
    // Where rows below the last one go: before "</sheetData>", or in place of "<sheetData/>".
    bool sheetDataEmptyTag = false;
    std::size_t sheetDataBegin = 0, sheetDataEnd = 0;  // span of the empty tag
    std::size_t insertAt = 0;
    std::string prefix;  // "x:" when the document writes the spreadsheet namespace with one
};
kestrel::Outcome ReadSheetLayout(std::string_view xml, SheetLayout& out);
// The sheet with `rows` (all below layout.used.lastRow) added at the end of its data and its
// dimension widened to cover them.
std::string AppendRows(std::string_view xml, const SheetLayout& layout, const NewRows& rows);

// --- The styles part.

struct StylesLayout {
    int textFormat = -1;  // index of a plain cell format with the text number format, or -1
    int cellFormats = 0;  // number of cell formats
    bool hasCellFormats = false;
    bool cellFormatsEmptyTag = false;
    std::size_t cellFormatsBegin = 0, cellFormatsTagEnd = 0;  // span of the start (or empty) tag
    std::size_t cellFormatsInsertAt = 0;                        // before "</cellXfs>"
    bool hasCellStyleFormat = false;
    std::string prefix;
};
kestrel::Outcome ReadStyles(std::string_view xml, StylesLayout& out);
// The styles part with a plain text cell format added; its index is layout.cellFormats.
std::string AddTextFormat(std::string_view xml, const StylesLayout& layout);

// Text as an OOXML string: control characters that XML cannot carry become "_xHHHH_", and a
// literal "_xHHHH_" is protected the same way. False for text that is not valid UTF-8.
bool EncodeCellText(std::string_view text, std::string& out);

}  // namespace excel::parts
