/*
 * Reads a workbook package from disk and appends cells to it, or builds a new workbook from cells
 * held in memory. Workbook::Load follows the package relationships to the workbook part and lists
 * its worksheets, and each Worksheet reads and parses its own part only on first use. Writes to an
 * opened sheet may only go below its used area, and number-format areas decide which cells are
 * stored as text. Render either builds a new package or rewrites only the changed sheet and styles
 * parts. Save refuses if the file changed on disk since it was read, then writes it, reopens the
 * written bytes and marks written sheets for reloading.
 */
#include "excel/Excel.h"

#include "excel/NewWorkbook.h"
#include "excel/Package.h"
#include "excel/Parts.h"
#include "win/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace excel {

namespace {

Outcome Fail(std::string message)
{
    return Outcome::Fail(std::move(message));
}

// The text after the last '/', or the whole path when there is none: "a/b.xlsx" gives "b.xlsx".
std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing slash so a file name can be appended directly: "a/b.xlsx" gives "a/", and a
// bare name gives "".
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// What identifies a file's content on disk, to notice a change by another program.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    // Both the seconds and the nanoseconds of the modification time are compared, along with
    // device, inode and size.
    bool operator==(const FileStamp& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileStamp StampOf(const struct stat& st)
{
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// What kind of file the mode says it is, for a refusal.
const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "文件夹";
    if (S_ISFIFO(mode))
        return "命名管道";
    if (S_ISSOCK(mode))
        return "套接字";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "设备";
    return "特殊文件";
}

// Reads a whole regular file of at most kMaxPackageBytes. Anything else (a FIFO, a device, a
// folder) is refused before a byte is read: opening does not wait (O_NONBLOCK, so a FIFO
// without a writer opens at once), and the kind is checked on the open descriptor.
kestrel::Outcome ReadWholeFile(const std::string& path, std::string& bytes, FileStamp& stamp)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return kestrel::Outcome::Fail("无法打开文件 " + ShownName(BaseName(path)) + ": " + std::strerror(errno));
    struct stat st {};
    std::string error;
    if (::fstat(fd, &st) != 0)
        error = std::string("无法读取文件: ") + std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        error = "文件 " + ShownName(BaseName(path)) + " 不是普通文件(是" + KindOf(st.st_mode) + ")";
    else if (static_cast<unsigned long long>(st.st_size) > kMaxPackageBytes)
        error = "文件过大";
    if (error.empty()) {
        // The buffer is sized from fstat, so only that many bytes are read even if the file grows
        // afterwards.
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            // A zero read before the buffer is full means the file got shorter after fstat, and
            // this is reported as a change during reading rather than accepted as a short file.
            if (n <= 0) {
                error = n < 0 ? std::string("无法读取文件: ") + std::strerror(errno) : "文件在读取时被改动";
                break;
            }
            done += static_cast<size_t>(n);
        }
        // The stamp comes from the fstat taken before reading, so Save later compares the disk
        // against the file as it was when opened.
        stamp = StampOf(st);
    }
    ::close(fd);
    return error.empty() ? kestrel::Outcome::Ok() : kestrel::Outcome::Fail(error);
}

Outcome WriteFile(const std::string& path, const std::string& bytes)
{
    if (Outcome free = NotHeldOpen(path); !free)
        return free;
    // A non-zero result is an errno value, turned into text with strerror.
    const int error = win::WriteFileAtomically(path, bytes);
    if (error != 0)
        return Fail("无法写入文件 " + ShownName(BaseName(path)) + ": " + std::strerror(error));
    return {};
}

// Characters a sheet name may not hold.
bool ValidSheetName(std::string_view name)
{
    // A name that starts or ends with an apostrophe is refused, as is an empty one.
    if (name.empty() || name.front() == '\'' || name.back() == '\'')
        return false;
    size_t characters = 0;
    for (unsigned char c : name) {
        // strchr also matches the string's terminating NUL, hence the c != 0 guard; a NUL byte is
        // refused by the control-character test below anyway.
        if (std::strchr(":\\/?*[]", c) && c != 0)
            return false;
        if (c < 0x20)
            return false;
        // Only UTF-8 lead bytes are counted, so the 31-character limit counts characters, not
        // bytes: three CJK characters are nine bytes but count as three.
        if ((c & 0xC0) != 0x80)
            ++characters;
    }
    return characters <= 31;
}

// Lowercases byte by byte, for the case-insensitive duplicate check in SetName.
std::string Lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The part that the one relationship of a kind leads to, from sourcePart; empty when there is
// none. Two of a kind where a package has one are refused: the reader could not tell which
// part is meant.
kestrel::Outcome TheOnly(const std::vector<parts::Relationship>& relationships, std::string_view kind,
                    const std::string& sourcePart, std::string& part)
{
    // Cleared first, so an empty part means no relationship of this kind was found.
    part.clear();
    bool found = false;
    for (const auto& r : relationships) {
        // External relationships and those of other types are skipped.
        if (r.external || !parts::HasType(r, kind))
            continue;
        if (found)
            return kestrel::Outcome::Fail("工作簿已损坏(关系 " + std::string(kind) + " 出现了两次)");
        found = true;
        part = parts::ResolveTarget(sourcePart, r.target);
    }
    return {};
}

}  // namespace

// Looks for a lock file named ".~lock.<name>#" beside the file: "/d/book.xlsx" gives
// "/d/.~lock.book.xlsx#". lstat is used, so a lock that is a dangling symbolic link still counts;
// any lstat failure counts as not held open.
Outcome NotHeldOpen(const std::string& path)
{
    const std::string lock = FolderOf(path) + ".~lock." + BaseName(path) + "#";
    struct stat st {};
    if (::lstat(lock.c_str(), &st) != 0)
        return Outcome::Ok();
    return Fail("文件 " + BaseName(path) + " 正被其他程序打开(锁文件 " + BaseName(lock) +
           "),请关闭该程序后重试;若程序已退出,请删除锁文件");
}

// --- Worksheet state.

struct Worksheet::State {
    // An opened workbook's worksheet: its part, read on first use.
    std::string part;
    // Set by Load, and cleared by Save for sheets whose written cells went into the file, so they
    // are read again from the new package.
    bool loaded = false;
    std::string xml;
    parts::SheetLayout layout;
    // Cells written through the layer: all of a new worksheet, the appended ones of an opened one,
    // and the rectangle they cover.
    parts::NewRows cells;
    parts::CellBox written;
    // Number formats set on ranges, later ones over earlier ones.
    struct Area {
        // Inclusive bounds in sheet coordinates.
        int row, column, lastRow, lastColumn;
        bool text;
    };
    std::vector<Area> formats;
};

// The state of a workbook read from disk; a new workbook has none.
struct Workbook::Opened {
    excel::Package zip;
    FileStamp stamp;
    std::string stylesPart;  // empty when the workbook has none
    bool stylesLoaded = false;
    std::string stylesXml;
    parts::StylesLayout styles;
    // Set by TextStyle when a text format has to be added; Render then rewrites the styles part.
    bool addTextFormat = false;
};

Worksheet::Worksheet(Workbook* book, std::string name)
    : book_(book), name_(std::move(name)), state_(std::make_unique<State>())
{
}

Worksheet::~Worksheet() = default;

Outcome Worksheet::SetName(std::string_view name)
{
    // Only sheets of a new workbook can be renamed.
    if (book_->package_)
        return Fail("不能重命名已有工作簿中的工作表");
    if (!ValidSheetName(name))
        return Fail("工作表名称无效: " + std::string(name));
    // Names are compared case-insensitively and the sheet itself is skipped, so changing only the
    // case of its own name is allowed.
    for (const auto& other : book_->worksheets_.sheets_) {
        if (other.get() != this && Lower(other->name_) == Lower(name))
            return Fail("工作表名称重复: " + std::string(name));
    }
    name_ = std::string(name);
    book_->saved_ = false;
    return {};
}

Outcome Worksheet::Load()
{
    State& s = *state_;
    // A sheet of a new workbook has no part to read, and a loaded one is not read twice.
    if (!book_->package_ || s.loaded)
        return {};
    // A failure in reading or in parsing gives the same message; loaded stays false, so the next
    // call tries again.
    Outcome read = book_->package_->zip.Read(s.part, s.xml);
    if (read)
        read = parts::ReadSheetLayout(s.xml, s.layout);
    if (!read)
        return Fail("工作表 " + ShownName(name_) + " 无法读取: " + read.reason);
    s.loaded = true;
    return {};
}

Result<Range> Worksheet::UsedRange()
{
    if (Outcome loaded = Load(); !loaded)
        return loaded;
    const State& s = *state_;
    // The union of the cells already in the part and those written since, so the range grows as
    // rows are appended.
    parts::CellBox box = s.layout.used;
    box.Include(s.written);
    // An empty sheet's used range is its first cell.
    const int firstRow = box.firstRow, lastRow = box.lastRow;
    const int firstColumn = box.firstColumn, lastColumn = box.lastColumn;
    // Sizes are inclusive counts: rows 2 to 5 give 4 rows.
    return Range(this, firstRow, firstColumn, lastRow - firstRow + 1, lastColumn - firstColumn + 1, false);
}

Range Worksheet::Cells()
{
    // The whole sheet; a format set on exactly this range marks every cell of a new sheet as text
    // in Render.
    return Range(this, 1, 1, parts::kMaxRows, parts::kMaxColumns, false);
}

Outcome Worksheet::SetFormat(const Range& range, bool text)
{
    // row_ 1 with rows_ 10 gives lastRow 10.
    const State::Area area{range.row_, range.column_, range.row_ + range.rows_ - 1, range.column_ + range.columns_ - 1,
                           text};
    // The same range set again replaces its earlier format, so repeated calls do not pile up.
    auto& formats = state_->formats;
    formats.erase(std::remove_if(formats.begin(), formats.end(),
                                 [&](const State::Area& a) {
                                     return a.row == area.row && a.column == area.column &&
                                            a.lastRow == area.lastRow && a.lastColumn == area.lastColumn;
                                 }),
                  formats.end());
    // Appended last, so the loop in Write, which keeps the last match, lets it win over earlier
    // overlapping areas.
    formats.push_back(area);
    book_->saved_ = false;
    return {};
}

Outcome Worksheet::Write(int row, int column, std::string_view value)
{
    // Checked before the other bounds so a row past the end gets the "sheet full" message; SetItem
    // clamps far rows to kMaxRows + 1 to land here.
    if (row > parts::kMaxRows)
        return Fail("工作表 " + ShownName(name_) + " 已满(最多 " + std::to_string(parts::kMaxRows) + " 行)");
    if (row < 1 || column < 1 || column > parts::kMaxColumns)
        return Fail("单元格超出工作表范围");
    if (Outcome loaded = Load(); !loaded)
        return loaded;
    State& s = *state_;
    // Append-only: in a sheet with used cells, no row at or above its last used row may be
    // written.
    if (!s.layout.used.empty && row <= s.layout.used.lastRow)
        return Fail("已有工作表只能在已用区域之后写入");
    bool text = false;
    for (const State::Area& area : s.formats) {
        if (row >= area.row && row <= area.lastRow && column >= area.column && column <= area.lastColumn)
            text = area.text;
    }
    parts::CellText cell;
    // In an opened workbook the cell keeps its encoded text and, when the cell is text, the style
    // index from TextStyle.
    if (book_->package_) {
        if (!parts::EncodeCellText(value, cell.text))
            return Fail("文本不是有效的 UTF-8");
        if (text) {
            Result<int> style = book_->TextStyle();
            if (!style)
                return style.outcome();
            cell.style = *style;
        }
    } else {
        // In a new workbook the text is only validated here and kept raw; style 0 marks a text
        // cell, -1 any other.
        std::string checked;
        if (!parts::EncodeCellText(value, checked))
            return Fail("文本不是有效的 UTF-8");
        cell.text = std::string(value);  // the writer does its own escaping
        cell.style = text ? 0 : -1;
    }
    s.written.Include(row, column);
    // Writing the same cell again replaces its earlier value.
    s.cells[row][column] = std::move(cell);
    book_->saved_ = false;
    return {};
}

// --- Range.

Range Range::Rows() const
{
    // The same cells, but Count then counts rows instead of cells.
    return Range(sheet_, row_, column_, rows_, columns_, true);
}

std::int64_t Range::Count() const
{
    // The product is taken in 64 bits so the cell count of a large range does not overflow an int.
    return byRows_ ? rows_ : static_cast<std::int64_t>(rows_) * columns_;
}

Outcome Range::SetNumberFormat(std::string_view format)
{
    // Only "@" (text) and "General" are accepted; "@" marks the range as text.
    if (format != "@" && format != "General")
        return Fail("不支持的数字格式: " + std::string(format));
    return sheet_->SetFormat(*this, format == "@");
}

Outcome Range::SetItem(int row, int column, std::string_view value)
{
    // Coordinates are 1-based and relative to the range: item row 2 of a range starting at row 3
    // is sheet row 4.
    if (row < 1 || column < 1)
        return Fail("单元格超出工作表范围");
    // In 64 bits: a row far below the sheet must not wrap around into it.
    const std::int64_t sheetRow = std::int64_t(row_) + row - 1;
    const std::int64_t sheetColumn = std::int64_t(column_) + column - 1;
    return sheet_->Write(static_cast<int>(std::min<std::int64_t>(sheetRow, parts::kMaxRows + 1)),
                         static_cast<int>(std::min<std::int64_t>(sheetColumn, parts::kMaxColumns + 1)), value);
}

// --- Worksheets, Workbook.

Worksheet* Worksheets::Item(int index) const
{
    // Indexes are 1-based; 0 or one past the count gives nullptr.
    if (index < 1 || index > Count())
        return nullptr;
    return sheets_[static_cast<size_t>(index - 1)].get();
}

Workbook::Workbook() = default;
Workbook::~Workbook() = default;

Outcome Workbook::Load(const std::string& path)
{
    if (Outcome free = NotHeldOpen(path); !free)
        return free;
    // path_ and package_ are set only after every check below has passed.
    auto opened = std::make_unique<Opened>();
    std::string bytes;
    Outcome step = ReadWholeFile(path, bytes, opened->stamp);
    if (step)
        step = opened->zip.Open(std::move(bytes));
    if (!step)
        return step;

    // The package's relationships lead to the workbook part, and its own to the worksheets.
    std::string text;
    std::vector<parts::Relationship> relationships;
    // The package root's relationships, where the officeDocument relationship leads to the
    // workbook part.
    step = opened->zip.Read("_rels/.rels", text);
    if (step)
        step = parts::ReadRelationships(text, relationships);
    std::string workbookPart;
    if (step)
        step = TheOnly(relationships, "officeDocument", "", workbookPart);
    // A package without an officeDocument relationship is refused as not a workbook.
    if (step && workbookPart.empty())
        step = Fail("不是工作簿文件");
    std::vector<parts::SheetEntry> entries;
    if (step)
        step = opened->zip.Read(workbookPart, text);
    if (step)
        step = parts::ReadSheetList(text, entries);
    if (step)
        step = opened->zip.Read(parts::RelationshipsPartFor(workbookPart), text);
    if (step)
        step = parts::ReadRelationships(text, relationships);
    if (!step)
        return Fail("不是有效的工作簿文件(" + step.reason + ")");

    // A workbook may have no styles, but two styles relationships are refused.
    if (step = TheOnly(relationships, "styles", workbookPart, opened->stylesPart); !step)
        return Fail("不是有效的工作簿文件(" + step.reason + ")");
    // A styles relationship that leads to a missing part is treated as no styles at all.
    if (!opened->stylesPart.empty() && !opened->zip.Has(opened->stylesPart))
        opened->stylesPart.clear();
    // Sheets are kept in the order of the workbook's sheet list, each matched to its relationship
    // by id.
    for (const auto& entry : entries) {
        const auto r = std::find_if(relationships.begin(), relationships.end(),
                                    [&](const parts::Relationship& x) { return x.id == entry.relationshipId; });
        // Chart sheets and the like are sheets, not worksheets.
        if (r == relationships.end() || r->external || !parts::HasType(*r, "worksheet"))
            continue;
        const std::string part = parts::ResolveTarget(workbookPart, r->target);
        // A listed worksheet whose part is missing fails the whole load.
        if (part.empty() || !opened->zip.Has(part))
            return Fail("工作簿已损坏(缺少工作表 " + ShownName(entry.name) + ")");
        std::unique_ptr<Worksheet> sheet(new Worksheet(this, entry.name));
        sheet->state_->part = part;
        worksheets_.sheets_.push_back(std::move(sheet));
    }
    if (worksheets_.sheets_.empty())
        return Fail("工作簿中没有工作表");
    path_ = path;
    package_ = std::move(opened);
    return {};
}

Result<int> Workbook::TextStyle()
{
    // Stays -1 when there is no cell format list to point into.
    int style = -1;
    Opened& o = *package_;
    if (!o.stylesLoaded) {
        if (!o.stylesPart.empty()) {
            Outcome read = o.zip.Read(o.stylesPart, o.stylesXml);
            if (read)
                read = parts::ReadStyles(o.stylesXml, o.styles);
            if (!read)
                return Fail("样式无法读取: " + read.reason);
        }
        o.stylesLoaded = true;
    }
    // An existing text format is reused; otherwise style is styles.cellFormats and addTextFormat
    // makes Render rewrite the styles part through AddTextFormat.
    if (o.styles.textFormat >= 0) {
        style = o.styles.textFormat;
    } else if (o.styles.hasCellFormats) {
        // Without a cell format list there is no style to point at: the text is stored as a
        // string all the same.
        o.addTextFormat = true;
        style = o.styles.cellFormats;
    }
    return style;
}

Result<std::string> Workbook::Render(const std::string& path)
{
    std::string bytes;
    // For a new workbook only an area covering exactly the whole sheet sets allText; the per-cell
    // styles written by Write carry the rest.
    if (!package_) {
        std::vector<NewSheet> sheets;
        for (const auto& sheet : worksheets_.sheets_) {
            NewSheet out{sheet->name_, false, sheet->state_->cells};
            for (const auto& area : sheet->state_->formats) {
                if (area.row == 1 && area.column == 1 && area.lastRow == parts::kMaxRows &&
                    area.lastColumn == parts::kMaxColumns)
                    out.allText = area.text;
            }
            sheets.push_back(std::move(out));
        }
        // A bare file name gives "." as the folder.
        const std::string folder = FolderOf(path);
        if (Outcome made = WriteNewWorkbook(sheets, folder.empty() ? "." : folder, bytes); !made)
            return made;
        return bytes;
    }
    std::map<std::string, std::string> replaced;
    for (const auto& sheet : worksheets_.sheets_) {
        const Worksheet::State& s = *sheet->state_;
        // Only sheets that were loaded and got cells are rewritten; every other part is left to
        // Rewrite as it was.
        if (s.loaded && !s.cells.empty())
            replaced[s.part] = parts::AppendRows(s.xml, s.layout, s.cells);
    }
    if (package_->addTextFormat)
        replaced[package_->stylesPart] = parts::AddTextFormat(package_->stylesXml, package_->styles);
    // With nothing changed, the package bytes as read are returned.
    if (replaced.empty())
        return package_->zip.Bytes();
    if (Outcome rewritten = package_->zip.Rewrite(replaced, bytes); !rewritten)
        return Fail("无法生成工作簿: " + rewritten.reason);
    return bytes;
}

Outcome Workbook::Save()
{
    if (!package_)
        return Fail("新工作簿还没有文件,请用另存副本保存");
    struct stat st {};
    // A failing stat, as for a deleted file, is refused like a changed stamp.
    if (::stat(path_.c_str(), &st) != 0 || !(StampOf(st) == package_->stamp))
        return Fail("文件 " + BaseName(path_) + " 在打开后被其他程序改动或删除");
    Result<std::string> bytes = Render(path_);
    if (!bytes)
        return bytes.outcome();
    if (Outcome written = WriteFile(path_, *bytes); !written)
        return written;

    // The workbook now stands for the new file: its parts are read again when next needed.
    Opened& o = *package_;
    // The package is reopened from the bytes just written, so it matches the file on disk.
    if (Outcome reopened = o.zip.Open(std::move(bytes).value()); !reopened)
        return reopened;
    // If this stat fails the old stamp stays, and the next Save is refused.
    if (::stat(path_.c_str(), &st) == 0)
        o.stamp = StampOf(st);
    // Sheets without written cells keep their loaded XML, which the save did not change.
    for (const auto& sheet : worksheets_.sheets_) {
        Worksheet::State& s = *sheet->state_;
        if (!s.cells.empty()) {
            s.loaded = false;
            s.xml.clear();
            s.cells.clear();
            s.written = parts::CellBox();
        }
    }
    // The styles are read again from the new package, where the added text format now exists.
    if (o.addTextFormat) {
        o.stylesLoaded = false;
        o.addTextFormat = false;
        o.styles = parts::StylesLayout();
    }
    saved_ = true;
    return {};
}

// Writes elsewhere without touching path_, the stamp or saved_.
Outcome Workbook::SaveCopyAs(const std::string& path)
{
    Result<std::string> bytes = Render(path);
    if (!bytes)
        return bytes.outcome();
    return WriteFile(path, *bytes);
}

// --- Workbooks.

Result<Workbook*> Workbooks::Open(const std::string& path)
{
    // The workbook joins books_ only after it loaded; a failed one is destroyed here.
    std::unique_ptr<Workbook> book(new Workbook());
    if (Outcome loaded = book->Load(path); !loaded)
        return loaded;
    books_.push_back(std::move(book));
    return books_.back().get();
}

Workbook& Workbooks::Add()
{
    std::unique_ptr<Workbook> book(new Workbook());
    // A new workbook starts with one sheet named "Sheet1".
    book->worksheets_.sheets_.push_back(std::unique_ptr<Worksheet>(new Worksheet(book.get(), "Sheet1")));
    books_.push_back(std::move(book));
    return *books_.back();
}

void Workbooks::Close(Workbook* book)
{
    // Destroys the workbook, so pointers to it and to its sheets are no longer valid.
    books_.erase(std::remove_if(books_.begin(), books_.end(), [book](const auto& b) { return b.get() == book; }),
                 books_.end());
}

}  // namespace excel
