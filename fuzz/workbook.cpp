// A day file from outside: opened as a workbook, its last worksheet measured and appended to
// (in memory). The same bytes are also taken as a worksheet part and as a styles part, and
// what the splicing makes of them must read back as a worksheet with the new row at its end.
#include "excel/Excel.h"
#include "excel/Parts.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The input as a file, without touching the disk.
const std::string& InputPath()
{
    static const std::string path = [] {
        const int fd = ::memfd_create("workbook.xlsx", 0);
        return fd < 0 ? std::string() : "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void OpenAsWorkbook(std::string_view bytes)
{
    const std::string& path = InputPath();
    if (path.empty())
        return;
    const int fd = std::stoi(path.substr(path.rfind('/') + 1));
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return;
    excel::Application app;
    excel::Workbook* book = nullptr;
    if (!app.GetWorkbooks().Open(path, book).ok())
        return;
    excel::Worksheets& sheets = book->GetWorksheets();
    excel::Worksheet* last = sheets.Item(sheets.Count());
    if (!last)
        __builtin_trap();  // an opened workbook always has a worksheet
    excel::Range used = last->Cells();
    if (!last->UsedRange(used).ok())
        return;
    const std::int64_t row = used.Row() + used.Rows().Count();
    if (row > excel::parts::kMaxRows)
        return;
    last->Cells().SetNumberFormat("@");
    // May be refused (a damaged styles part), never crash.
    last->Cells().SetItem(static_cast<int>(row), 1, "89860012345678901234");
}

void SpliceAsParts(std::string_view xml)
{
    namespace parts = excel::parts;
    parts::SheetLayout layout;
    if (parts::ReadSheetLayout(xml, layout).empty() && layout.used.lastRow < parts::kMaxRows) {
        const int row = layout.used.empty ? 1 : layout.used.lastRow + 1;
        parts::NewRows rows;
        rows[row][1] = {"8986&<>\"", 0};
        const std::string spliced = parts::AppendRows(xml, layout, rows);
        parts::SheetLayout after;
        if (!parts::ReadSheetLayout(spliced, after).empty() || after.used.lastRow != row || after.used.empty)
            __builtin_trap();
    }
    parts::StylesLayout styles;
    if (parts::ReadStyles(xml, styles).empty() && styles.hasCellFormats) {
        const std::string added = parts::AddTextFormat(xml, styles);
        parts::StylesLayout after;
        if (!parts::ReadStyles(added, after).empty() || after.cellFormats != styles.cellFormats + 1)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    OpenAsWorkbook(bytes);
    SpliceAsParts(bytes);
    return 0;
}
