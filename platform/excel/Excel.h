#pragma once
// The spreadsheet object model the exporter drives: Application, Workbooks, Workbook,
// Worksheets, Worksheet and Range, with the members it calls, over .xlsx files.
//
// There is no spreadsheet program behind it: the layer is the writer. A workbook made with
// Workbooks::Add lives in memory until SaveCopyAs writes it. A workbook opened with
// Workbooks::Open keeps the file's package as it is; Save rewrites only the worksheets that
// got new cells (and the styles part when a text format had to be added to it), every other
// part of the package is copied byte for byte.
//
// What the layer does not do, and says so with an error rather than pretending:
// - in an opened workbook, cells can be written only below the worksheet's used range
//   (appending); its worksheets cannot be renamed;
// - number formats are "@" (text) and "General".
// A number format set on a range applies to the cells written into that range afterwards;
// cells already in an opened worksheet keep their own formats.
//
// Every file is written atomically (a new file beside it, then a rename), so a failed save
// leaves the old file exactly as it was. Files from outside are bounded (see Package.h).
// Failures are returned as an outcome carrying a message an operator can read.

#include "outcome/Outcome.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace excel {

using kestrel::Outcome;
using kestrel::Result;

class Workbook;
class Worksheet;

// A rectangle of cells of one worksheet. Cheap to copy; valid while its workbook is open.
class Range {
public:
    // Row and column of its first cell (1-based).
    int Row() const { return row_; }
    int Column() const { return column_; }
    // The same cells seen as a collection of rows: its Count is the number of rows.
    Range Rows() const;
    // The number of cells, or of rows for a range taken from Rows().
    std::int64_t Count() const;
    // "@" or "General", for the cells written into this range afterwards.
    Outcome SetNumberFormat(std::string_view format);
    // Writes text into the cell at (row, column) counted from this range's first cell.
    // The text must be valid UTF-8; it is stored as a string whatever it looks like.
    Outcome SetItem(int row, int column, std::string_view value);

private:
    friend class Worksheet;
    Range(Worksheet* sheet, int row, int column, int rows, int columns, bool byRows)
        : sheet_(sheet), row_(row), column_(column), rows_(rows), columns_(columns), byRows_(byRows)
    {
    }
    Worksheet* sheet_;
    int row_, column_, rows_, columns_;
    bool byRows_;
};

class Worksheet {
public:
    ~Worksheet();
    const std::string& Name() const { return name_; }
    // Renames a worksheet of a new workbook. Names are 1 to 31 characters without : \ / ? * [ ]
    // and unique in the workbook (ignoring case).
    Outcome SetName(std::string_view name);
    // The rectangle from the first to the last used row and column; A1 for an empty sheet.
    // Reading an opened worksheet's part can fail.
    Result<Range> UsedRange();
    // Every cell of the sheet.
    Range Cells();

private:
    friend class Range;
    friend class Workbook;
    friend class Workbooks;
    struct State;
    Worksheet(Workbook* book, std::string name);
    Outcome Load();
    Outcome Write(int row, int column, std::string_view value);
    Outcome SetFormat(const Range& range, bool text);

    Workbook* book_;
    std::string name_;
    std::unique_ptr<State> state_;
};

class Worksheets {
public:
    int Count() const { return static_cast<int>(sheets_.size()); }
    // The worksheet at a 1-based index, or nullptr out of range.
    Worksheet* Item(int index) const;

private:
    friend class Workbook;
    friend class Workbooks;
    friend class Worksheet;
    std::vector<std::unique_ptr<Worksheet>> sheets_;
};

class Workbook {
public:
    ~Workbook();
    Worksheets& GetWorksheets() { return worksheets_; }
    // The file the workbook was opened from; empty for a new workbook.
    const std::string& FullName() const { return path_; }
    // Writes the workbook back to its file. Refused for a new workbook (it has no file yet),
    // for a file that changed on disk since it was opened, and for a file another program
    // holds open.
    Outcome Save();
    // Writes the workbook to another file and leaves the workbook itself as it is.
    Outcome SaveCopyAs(const std::string& path);
    // False while there are changes that no Save has written.
    bool Saved() const { return saved_; }
    void SetSaved(bool saved) { saved_ = saved; }

private:
    friend class Workbooks;
    friend class Worksheet;
    struct Opened;
    Workbook();
    Outcome Load(const std::string& path);
    // The file's bytes; a new workbook is made in the folder of `path`, the file it is for.
    Result<std::string> Render(const std::string& path);
    // The cell format index for text cells, or -1 where the workbook has no cell format list.
    Result<int> TextStyle();

    std::string path_;
    bool saved_ = true;
    Worksheets worksheets_;
    std::unique_ptr<Opened> package_;  // null for a new workbook
};

class Workbooks {
public:
    // Opens an .xlsx file; the workbook stays owned by this collection.
    Result<Workbook*> Open(const std::string& path);
    // A new workbook with one empty worksheet "Sheet1".
    Workbook& Add();
    int Count() const { return static_cast<int>(books_.size()); }
    // Closes a workbook without saving it; the pointer is invalid afterwards.
    void Close(Workbook* book);

private:
    friend class Application;
    std::vector<std::unique_ptr<Workbook>> books_;
};

class Application {
public:
    Workbooks& GetWorkbooks() { return workbooks_; }
    // Closes every workbook without saving.
    void Quit() { workbooks_.books_.clear(); }

private:
    Workbooks workbooks_;
};

// Fails with why `path` cannot be written now because another program holds it open (a lock
// file ".~lock.<name>#" beside it).
Outcome NotHeldOpen(const std::string& path);

}  // namespace excel
