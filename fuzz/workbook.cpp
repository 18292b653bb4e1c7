// A day file from outside: opened as a workbook, its last worksheet measured and appended to
// (in memory). The same bytes are also taken as a package: one that opens holds one entry per
// part name (as another reader would compare the names), and a part rewritten into it reads
// back as written with every other entry still there. And they are taken as a worksheet part
// and as a styles part: what the splicing makes of them must read back as a worksheet with the
// new row at its end.
#include "excel/Excel.h"
#include "excel/Package.h"
#include "excel/Parts.h"

#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
    const kestrel::Result<excel::Workbook*> opened = app.GetWorkbooks().Open(path);
    if (!opened)
        return;
    excel::Workbook* book = *opened;
    excel::Worksheets& sheets = book->GetWorksheets();
    excel::Worksheet* last = sheets.Item(sheets.Count());
    if (!last)
        __builtin_trap();  // an opened workbook always has a worksheet
    const kestrel::Result<excel::Range> used = last->UsedRange();
    if (!used)
        return;
    const std::int64_t row = used->Row() + used->Rows().Count();
    if (row > excel::parts::kMaxRows)
        return;
    (void)last->Cells().SetNumberFormat("@");
    // May be refused (a damaged styles part), never crash.
    (void)last->Cells().SetItem(static_cast<int>(row), 1, "89860012345678901234");
}

// The entry names of an archive, as libzip lists them; empty when it is not one.
std::vector<std::string> EntryNames(const std::string& bytes)
{
    std::vector<std::string> names;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        if (source)
            zip_source_free(source);
        zip_error_fini(&error);
        return names;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        names.push_back(name ? name : "");
    }
    zip_discard(archive);
    zip_error_fini(&error);
    return names;
}

std::string Folded(std::string name)
{
    while (!name.empty() && (name.front() == '/' || name.front() == '\\'))
        name.erase(0, 1);
    for (char& c : name)
        c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

void RewriteAsPackage(std::string_view bytes)
{
    excel::Package package;
    if (!package.Open(std::string(bytes)).ok)
        return;
    const std::vector<std::string> names = EntryNames(package.Bytes());
    std::set<std::string> seen;
    for (const std::string& name : names) {
        if (!seen.insert(Folded(name)).second)
            __builtin_trap();  // two entries for one part got through
    }
    if (names.empty() || !package.Has(names.back()))
        return;
    const std::string part = names.back();
    std::string rewritten;
    if (!package.Rewrite({{part, "<worksheet/>"}}, rewritten).ok)
        return;
    excel::Package again;
    std::string text;
    if (!again.Open(rewritten).ok || !again.Read(part, text).ok || text != "<worksheet/>" ||
        EntryNames(rewritten).size() != names.size())
        __builtin_trap();
}

void SpliceAsParts(std::string_view xml)
{
    namespace parts = excel::parts;
    parts::SheetLayout layout;
    if (parts::ReadSheetLayout(xml, layout).ok && layout.used.lastRow < parts::kMaxRows) {
        const int row = layout.used.empty ? 1 : layout.used.lastRow + 1;
        parts::NewRows rows;
        rows[row][1] = {"8986&<>\"", 0};
        const std::string spliced = parts::AppendRows(xml, layout, rows);
        parts::SheetLayout after;
        if (!parts::ReadSheetLayout(spliced, after).ok || after.used.lastRow != row || after.used.empty)
            __builtin_trap();
    }
    parts::StylesLayout styles;
    if (parts::ReadStyles(xml, styles).ok && styles.hasCellFormats) {
        const std::string added = parts::AddTextFormat(xml, styles);
        parts::StylesLayout after;
        if (!parts::ReadStyles(added, after).ok || after.cellFormats != styles.cellFormats + 1)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    OpenAsWorkbook(bytes);
    RewriteAsPackage(bytes);
    SpliceAsParts(bytes);
    return 0;
}
