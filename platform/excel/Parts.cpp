/*
 * Reads the XML parts of an opened .xlsx package and edits them as text. Handler classes passed to
 * xml::Parse record what the layer needs: relationship lists, the workbook's sheet list, a
 * worksheet's used rectangle and the byte offsets of its dimension and sheetData elements, and the
 * styles part's cell format list. AppendRows and AddTextFormat then splice new text in at those
 * offsets and copy every other byte unchanged. So the layout must be read from exactly the text
 * that is then edited: ReadSheetLayout before AppendRows, ReadStyles before AddTextFormat.
 */
#include "excel/Parts.h"

#include "excel/Xml.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

namespace excel::parts {

namespace {

// Parses a whole string as a decimal int. Nine digits at most keeps any value below 10^9, so
// from_chars cannot overflow an int.
bool ParseNumber(std::string_view text, int& value)
{
    if (text.empty() || text.size() > 9)
        return false;
    // from_chars accepts a leading minus, so "-3" succeeds here; callers reject values below 1 by
    // their own range checks.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool IsSheetElement(const xml::Name& name, std::string_view local)
{
    return name.local == local && xml::IsSpreadsheetNs(name.ns);
}

const char* const kDamaged = "工作表已损坏";

}  // namespace

// Grows the box to cover one cell. The first cell added turns an empty box into that single cell.
void CellBox::Include(int row, int column)
{
    if (empty) {
        *this = {false, row, row, column, column};
        return;
    }
    firstRow = std::min(firstRow, row), lastRow = std::max(lastRow, row);
    firstColumn = std::min(firstColumn, column), lastColumn = std::max(lastColumn, column);
}

// Covering the other box's two opposite corners is enough to cover the whole rectangle between
// them.
void CellBox::Include(const CellBox& other)
{
    if (!other.empty) {
        Include(other.firstRow, other.firstColumn);
        Include(other.lastRow, other.lastColumn);
    }
}

// Parses an A1-style reference: one to three uppercase letters, then a row number in 1..kMaxRows.
// "AB12" gives column 28 (1*26+2) and row 12. Lowercase letters and "$" are refused.
bool ParseCellRef(std::string_view ref, int& row, int& column)
{
    size_t i = 0;
    column = 0;
    // A fourth letter stops the loop, and the row parse below then fails on it.
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && i < 3) {
        column = column * 26 + (ref[i] - 'A' + 1);
        ++i;
    }
    if (i == 0 || column > kMaxColumns)
        return false;
    return ParseNumber(ref.substr(i), row) && row >= 1 && row <= kMaxRows;
}

// The inverse of ParseCellRef: for column 28, (28-1)%26 gives 'B', then c becomes 1 and gives 'A',
// so the result is "AB" followed by the row.
std::string CellRef(int row, int column)
{
    std::string letters;
    for (int c = column; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row);
}

// --- Relationships and the sheet list.

namespace {

// Collects each Relationship element as a Relationship entry. An element missing Id, Type or
// Target, or an Id seen before, fails the parse.
class RelationshipsReader : public xml::Handler {
public:
    explicit RelationshipsReader(std::vector<Relationship>& out) : out_(out) {}
    void StartElement(const xml::Name& name, const xml::Attributes& attributes, const xml::Tag&) override
    {
        // Only the local name is compared; the element's namespace is not checked.
        if (name.local != "Relationship")
            return;
        const char* id = attributes.Get("Id");
        const char* type = attributes.Get("Type");
        const char* target = attributes.Get("Target");
        if (!id || !type || !target)
            return Fail("关系部件已损坏");
        // One id, one target: a second relationship under the same id would leave it to the
        // reader which part it means.
        if (!ids_.insert(id).second)
            return Fail("关系编号重复");
        // Only a TargetMode of exactly "External" marks a relationship as external.
        const char* mode = attributes.Get("TargetMode");
        out_.push_back({id, type, target, mode && std::strcmp(mode, "External") == 0});
    }
    void EndElement(const xml::Name&, const xml::Tag&) override {}

private:
    std::vector<Relationship>& out_;
    std::set<std::string> ids_;
};

// Collects the name and relationship id of each sheet element under workbook/sheets. Depth
// counting keeps any sheet element found elsewhere out of the list.
class SheetListReader : public xml::Handler {
public:
    explicit SheetListReader(std::vector<SheetEntry>& out) : out_(out) {}
    void StartElement(const xml::Name& name, const xml::Attributes& attributes, const xml::Tag&) override
    {
        ++depth_;
        if (depth_ == 1 && !IsSheetElement(name, "workbook"))
            return Fail("工作簿部件已损坏");
        if (depth_ == 2 && IsSheetElement(name, "sheets"))
            inSheets_ = true;
        if (depth_ != 3 || !inSheets_ || !IsSheetElement(name, "sheet"))
            return;
        const char* sheetName = attributes.Get("name");
        // The relationship id is looked up in the transitional namespace first and then in the
        // strict one, so workbooks saved in either form are read.
        const char* id = attributes.Get("http://schemas.openxmlformats.org/officeDocument/2006/relationships", "id");
        if (!id)
            id = attributes.Get("http://purl.oclc.org/ooxml/officeDocument/relationships", "id");
        if (!sheetName || !id)
            return Fail("工作簿部件已损坏");
        out_.push_back({sheetName, id});
    }
    void EndElement(const xml::Name& name, const xml::Tag&) override
    {
        if (depth_ == 2 && IsSheetElement(name, "sheets"))
            inSheets_ = false;
        --depth_;
    }

private:
    std::vector<SheetEntry>& out_;
    int depth_ = 0;
    bool inSheets_ = false;
};

}  // namespace

kestrel::Outcome ReadRelationships(std::string_view xml, std::vector<Relationship>& out)
{
    out.clear();
    RelationshipsReader reader(out);
    return xml::Parse(xml, reader);
}

// True when the type's last path segment is exactly kind. A type ending in "/worksheet" matches
// "worksheet" but not "sheet", because the character before "sheet" is 'k' and not '/'.
bool HasType(const Relationship& relationship, std::string_view kind)
{
    const std::string_view type = relationship.type;
    return type.size() > kind.size() && type.substr(type.size() - kind.size()) == kind &&
           type[type.size() - kind.size() - 1] == '/';
}

// Resolves a relationship target to a package path without a leading slash. A target starting with
// '/' is taken from the package root; any other target is taken relative to the folder of
// sourcePart. From "xl/workbook.xml", "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml" and
// "../docProps/app.xml" gives "docProps/app.xml".
std::string ResolveTarget(const std::string& sourcePart, const std::string& target)
{
    std::string path;
    if (!target.empty() && target[0] == '/') {
        path = target.substr(1);
    } else {
        const size_t slash = sourcePart.rfind('/');
        path = (slash == std::string::npos ? std::string() : sourcePart.substr(0, slash + 1)) + target;
    }
    std::vector<std::string> segments;
    size_t start = 0;
    // The <= also visits the segment after the last slash, so the final name is not dropped.
    while (start <= path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        const std::string segment = path.substr(start, slash - start);
        // A ".." that would climb above the package root makes the whole result empty, and callers
        // get no path at all.
        if (segment == "..") {
            if (segments.empty())
                return {};
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = slash + 1;
    }
    std::string resolved;
    for (const std::string& segment : segments)
        resolved += (resolved.empty() ? "" : "/") + segment;
    return resolved;
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; a part without a folder gets
// "_rels/<name>.rels".
std::string RelationshipsPartFor(const std::string& part)
{
    const size_t slash = part.rfind('/');
    if (slash == std::string::npos)
        return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

kestrel::Outcome ReadSheetList(std::string_view workbookXml, std::vector<SheetEntry>& out)
{
    out.clear();
    SheetListReader reader(out);
    return xml::Parse(workbookXml, reader);
}

// --- Worksheets.

namespace {

// Records a worksheet's layout in one pass. It notes the byte range of the depth-2 dimension and
// sheetData elements. It also tracks row and cell numbers the way a spreadsheet does, where a
// missing r attribute means "the next one", and widens the used box with each cell.
class SheetReader : public xml::Handler {
public:
    explicit SheetReader(SheetLayout& out) : out_(out) {}

    void StartElement(const xml::Name& name, const xml::Attributes& attributes, const xml::Tag& tag) override
    {
        ++depth_;
        if (depth_ == 1) {
            if (!IsSheetElement(name, "worksheet"))
                Fail("不是工作表");
            return;
        }
        // Only the start tag is known here; for an element with an end tag, EndElement widens
        // dimensionEnd to include it.
        if (depth_ == 2 && IsSheetElement(name, "dimension")) {
            out_.hasDimension = true;
            out_.dimensionBegin = tag.offset;
            out_.dimensionEnd = tag.offset + tag.length;
        } else if (depth_ == 2 && IsSheetElement(name, "sheetData")) {
            // A second sheetData would leave two places where rows could be appended, so it is
            // refused.
            if (seenSheetData_)
                return Fail(kDamaged);
            seenSheetData_ = inSheetData_ = true;
            // Rows added later reuse this prefix, so they land in the same namespace as the
            // existing sheetData.
            out_.prefix = xml::QualifiedPrefix(name);
            out_.sheetDataBegin = tag.offset;
            out_.sheetDataEnd = tag.offset + tag.length;
        } else if (depth_ == 3 && inSheetData_ && IsSheetElement(name, "row")) {
            // A row without r follows the previous row. A row with r may jump ahead, and later
            // rows without r continue from there.
            int row = lastRowNumber_ + 1;
            if (const char* r = attributes.Get("r"); r && !ParseNumber(r, row))
                return Fail(kDamaged);
            if (row < 1 || row > kMaxRows)
                return Fail(kDamaged);
            lastRowNumber_ = row;
            // Cell numbering restarts in each row, so a first cell without r is in column A.
            lastColumnNumber_ = 0;
            rows_.Include(row, 1);
        } else if (depth_ == 4 && inSheetData_ && IsSheetElement(name, "c")) {
            int row = lastRowNumber_, column = lastColumnNumber_ + 1;
            if (const char* r = attributes.Get("r"); r && !ParseCellRef(r, row, column))
                return Fail(kDamaged);
            // Needed for a cell without r, whose column is the previous one plus one and has not
            // been range-checked by ParseCellRef.
            if (column > kMaxColumns)
                return Fail(kDamaged);
            lastColumnNumber_ = column;
            out_.used.Include(row, column);
        }
    }

    void EndElement(const xml::Name& name, const xml::Tag& tag) override
    {
        // An end tag of zero length marks a self-closing element; only a real end tag moves
        // dimensionEnd past it.
        if (depth_ == 2 && IsSheetElement(name, "dimension") && tag.length > 0)
            out_.dimensionEnd = tag.offset + tag.length;
        if (depth_ == 2 && inSheetData_ && IsSheetElement(name, "sheetData")) {
            inSheetData_ = false;
            out_.sheetDataEmptyTag = tag.length == 0;
            // New rows go just before </sheetData>. A self-closing <sheetData/> has no such place,
            // so AppendRows replaces the whole tag instead.
            out_.insertAt = tag.length == 0 ? out_.sheetDataBegin : tag.offset;
            // Rows without cells widen the rows only.
            if (out_.used.empty) {
                out_.used = rows_;
            } else if (!rows_.empty) {
                out_.used.firstRow = std::min(out_.used.firstRow, rows_.firstRow);
                out_.used.lastRow = std::max(out_.used.lastRow, rows_.lastRow);
            }
        }
        --depth_;
    }

    bool SawSheetData() const { return seenSheetData_; }

private:
    SheetLayout& out_;
    int depth_ = 0;
    bool seenSheetData_ = false;
    bool inSheetData_ = false;
    CellBox rows_;  // the row elements, in column A
    int lastRowNumber_ = 0;
    int lastColumnNumber_ = 0;
};

}  // namespace

kestrel::Outcome ReadSheetLayout(std::string_view xml, SheetLayout& out)
{
    out = SheetLayout();
    SheetReader reader(out);
    if (kestrel::Outcome parsed = xml::Parse(xml, reader); !parsed)
        return parsed;
    if (!reader.SawSheetData())
        return kestrel::Outcome::Fail("工作表缺少数据区");
    // AppendRows copies the text in document order: up to dimension, then a new dimension, then on
    // to sheetData. A dimension placed after sheetData would make that copy run backwards.
    if (out.hasDimension && out.dimensionEnd > out.sheetDataBegin)
        return kestrel::Outcome::Fail(kDamaged);
    return kestrel::Outcome::Ok();
}

// Returns the worksheet text with the new rows appended inside sheetData and the dimension ref
// widened to cover them. For example, if the used range is A1:C5 and a cell is added at B7, the
// ref becomes "A1:C7". Rows and cells are written in the order rows iterates them, after all
// existing rows.
std::string AppendRows(std::string_view xml, const SheetLayout& layout, const NewRows& rows)
{
    const std::string& p = layout.prefix;
    std::string added;
    CellBox used = layout.used;
    for (const auto& [row, cells] : rows) {
        added += "<" + p + "row r=\"" + std::to_string(row) + "\">";
        for (const auto& [column, cell] : cells) {
            added += "<" + p + "c r=\"" + CellRef(row, column) + "\"";
            if (cell.style >= 0)
                added += " s=\"" + std::to_string(cell.style) + "\"";
            // Inline strings keep the text in the worksheet itself, so the shared strings part
            // never has to be rewritten.
            added += " t=\"inlineStr\"><" + p + "is><" + p + "t";
            // Without xml:space="preserve", leading or trailing whitespace may be dropped by
            // whoever reads the cell back.
            const bool edgeSpace = !cell.text.empty() && (std::isspace(static_cast<unsigned char>(cell.text.front())) ||
                                                          std::isspace(static_cast<unsigned char>(cell.text.back())));
            if (edgeSpace)
                added += " xml:space=\"preserve\"";
            added += ">" + xml::Escape(cell.text) + "</" + p + "t></" + p + "is></" + p + "c>";
            used.Include(row, column);
        }
        added += "</" + p + "row>";
    }

    std::string out;
    out.reserve(xml.size() + added.size() + 64);
    size_t copied = 0;
    // A worksheet without a dimension element gets none; one with it gets a new one and the old
    // element is skipped.
    if (layout.hasDimension) {
        out.append(xml.substr(0, layout.dimensionBegin));
        std::string ref = CellRef(used.firstRow, used.firstColumn);
        if (used.firstRow != used.lastRow || used.firstColumn != used.lastColumn)
            ref += ":" + CellRef(used.lastRow, used.lastColumn);
        out += "<" + p + "dimension ref=\"" + ref + "\"/>";
        copied = layout.dimensionEnd;
    }
    if (layout.sheetDataEmptyTag) {
        out.append(xml.substr(copied, layout.sheetDataBegin - copied));
        out += "<" + p + "sheetData>" + added + "</" + p + "sheetData>";
        out.append(xml.substr(layout.sheetDataEnd));
    } else {
        out.append(xml.substr(copied, layout.insertAt - copied));
        out += added;
        out.append(xml.substr(layout.insertAt));
    }
    return out;
}

// --- Styles.

namespace {

// Finds the cell format list (cellXfs) in the styles part: its offsets, its number of xf entries,
// and the index of the first entry that is a plain text format. It also notes whether any
// cellStyleXfs entry exists.
class StylesReader : public xml::Handler {
public:
    explicit StylesReader(StylesLayout& out) : out_(out) {}

    void StartElement(const xml::Name& name, const xml::Attributes& attributes, const xml::Tag& tag) override
    {
        ++depth_;
        if (depth_ == 1) {
            if (!IsSheetElement(name, "styleSheet"))
                Fail("样式部件已损坏");
            out_.prefix = xml::QualifiedPrefix(name);
            return;
        }
        // section_ holds the local name of the current depth-2 element, so that deeper elements
        // are judged by the list they belong to.
        if (depth_ == 2)
            section_ = xml::IsSpreadsheetNs(name.ns) ? std::string(name.local) : std::string();
        if (depth_ == 2 && section_ == "cellXfs") {
            if (out_.hasCellFormats)
                return Fail("样式部件已损坏");
            out_.hasCellFormats = true;
            out_.cellFormatsBegin = tag.offset;
            out_.cellFormatsTagEnd = tag.offset + tag.length;
            out_.prefix = xml::QualifiedPrefix(name);
        } else if (depth_ == 3 && section_ == "numFmts" && IsSheetElement(name, "numFmt")) {
            int id = 0;
            const char* code = attributes.Get("formatCode");
            if (const char* value = attributes.Get("numFmtId"); value && ParseNumber(value, id) && code &&
                                                               std::strcmp(code, "@") == 0)
                textFormats_.push_back(id);
        } else if (depth_ == 3 && section_ == "cellStyleXfs" && IsSheetElement(name, "xf")) {
            out_.hasCellStyleFormat = true;
        } else if (depth_ == 3 && section_ == "cellXfs" && IsSheetElement(name, "xf")) {
            // The first plain text entry wins. Its index is the number of xf entries counted so
            // far, which is 0-based.
            if (out_.textFormat < 0 && IsPlainText(attributes))
                candidate_ = out_.cellFormats;
            ++out_.cellFormats;
        } else if (depth_ == 4 && section_ == "cellXfs") {
            candidate_ = -1;  // alignment or protection: not a plain format
        }
    }

    void EndElement(const xml::Name& name, const xml::Tag& tag) override
    {
        // An xf stays the text format only if none of its child elements cleared candidate_
        // meanwhile.
        if (depth_ == 3 && section_ == "cellXfs" && IsSheetElement(name, "xf") && candidate_ >= 0) {
            out_.textFormat = candidate_;
            candidate_ = -1;
        }
        if (depth_ == 2 && section_ == "cellXfs") {
            out_.cellFormatsEmptyTag = tag.length == 0;
            out_.cellFormatsInsertAt = tag.offset;
        }
        if (depth_ == 2)
            section_.clear();
        --depth_;
    }

private:
    // Plain text means number format 49 (the built-in "@") or a custom "@" format. Each of fontId,
    // fillId and borderId must be absent or exactly "0".
    bool IsPlainText(const xml::Attributes& attributes) const
    {
        int id = -1;
        const char* value = attributes.Get("numFmtId");
        if (!value || !ParseNumber(value, id))
            return false;
        if (id != 49 && std::find(textFormats_.begin(), textFormats_.end(), id) == textFormats_.end())
            return false;
        for (const char* plain : {"fontId", "fillId", "borderId"}) {
            const char* v = attributes.Get(plain);
            if (v && std::strcmp(v, "0") != 0)
                return false;
        }
        return true;
    }

    StylesLayout& out_;
    int depth_ = 0;
    std::string section_;
    std::vector<int> textFormats_;
    int candidate_ = -1;
};

}  // namespace

kestrel::Outcome ReadStyles(std::string_view xml, StylesLayout& out)
{
    out = StylesLayout();
    StylesReader reader(out);
    return xml::Parse(xml, reader);
}

// Appends one text xf at the end of cellXfs and rewrites the start tag with the new count. With 3
// existing entries, the new one has index 3 and the tag says count="4". The offsets are meaningful
// only when layout.hasCellFormats is set.
std::string AddTextFormat(std::string_view xml, const StylesLayout& layout)
{
    const std::string& p = layout.prefix;
    std::string xf = "<" + p + "xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"0\"";
    // xfId refers to the first cellStyleXfs entry, so it is written only when such an entry
    // exists.
    if (layout.hasCellStyleFormat)
        xf += " xfId=\"0\"";
    xf += " applyNumberFormat=\"1\"/>";
    const std::string start = "<" + p + "cellXfs count=\"" + std::to_string(layout.cellFormats + 1) + "\">";
    std::string out(xml.substr(0, layout.cellFormatsBegin));
    out += start;
    if (layout.cellFormatsEmptyTag) {
        out += xf + "</" + p + "cellXfs>";
        out.append(xml.substr(layout.cellFormatsTagEnd));
    } else {
        out.append(xml.substr(layout.cellFormatsTagEnd, layout.cellFormatsInsertAt - layout.cellFormatsTagEnd));
        out += xf;
        out.append(xml.substr(layout.cellFormatsInsertAt));
    }
    return out;
}

// Encodes text for a cell using the spreadsheet's _xHHHH_ escapes. ASCII controls other than tab,
// LF and CR become, for example, "_x0001_". Valid UTF-8 is copied as it is. Any malformed
// sequence, overlong form, surrogate, U+FFFE or U+FFFF returns false, leaving out partly written.
bool EncodeCellText(std::string_view text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            const bool carried = c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
            // An underscore that starts an existing escape is written as "_x005F_", so the text
            // "_x0041_" reads back as itself and not as "A".
            const bool looksEscaped = c == '_' && i + 7 <= text.size() && text[i + 1] == 'x' &&
                                      text[i + 6] == '_' &&
                                      std::all_of(text.begin() + i + 2, text.begin() + i + 6,
                                                  [](char h) { return std::isxdigit(static_cast<unsigned char>(h)); });
            if (!carried || looksEscaped) {
                char code[8];
                std::snprintf(code, sizeof code, "_x%04X_", c);
                out += code;
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence is copied; anything else is refused.
        const int length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // Lead bytes 0x80 to 0xC1 and 0xF5 and above never start valid UTF-8. A sequence cut off
        // by the end of the text is refused too.
        if (length == 0 || i + length > text.size())
            return false;
        uint32_t point = c & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        const uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        // The smallest bound refuses overlong encodings. U+FFFE and U+FFFF are not allowed in XML
        // text, so they are refused here as well.
        if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) || point == 0xFFFE ||
            point == 0xFFFF)
            return false;
        out.append(text.substr(i, length));
        i += length;
    }
    return true;
}

}  // namespace excel::parts
