#include "excel/NewWorkbook.h"

#include <xlsxwriter.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace excel {

namespace {

// A private folder for libxlsxwriter's output and its own temporary files; removed with all
// it holds.
class ScratchFolder {
public:
    ScratchFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrel-xlsx-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    std::string File() const { return path_ + "/book.xlsx"; }

private:
    std::string path_;
};

struct WorkbookDeleter {
    // Only for a workbook that was never closed: closing frees it.
    void operator()(lxw_workbook* book) const { lxw_workbook_free(book); }
};

}  // namespace

std::string WriteNewWorkbook(const std::vector<NewSheet>& sheets, std::string& bytes)
{
    bytes.clear();
    ScratchFolder scratch;
    if (!scratch.ok())
        return "无法创建临时文件夹";
    lxw_workbook_options options{};
    options.tmpdir = const_cast<char*>(scratch.Path().c_str());
    std::unique_ptr<lxw_workbook, WorkbookDeleter> book(workbook_new_opt(scratch.File().c_str(), &options));
    if (!book)
        return "内存不足";
    lxw_format* text = workbook_add_format(book.get());
    format_set_num_format(text, "@");
    for (const NewSheet& sheet : sheets) {
        lxw_worksheet* ws = workbook_add_worksheet(book.get(), sheet.name.c_str());
        if (!ws)
            return "无法添加工作表 " + sheet.name;
        if (sheet.allText)
            worksheet_set_column(ws, 0, parts::kMaxColumns - 1, LXW_DEF_COL_WIDTH, text);
        for (const auto& [row, cells] : sheet.cells) {
            for (const auto& [column, cell] : cells) {
                const lxw_error error = worksheet_write_string(ws, static_cast<lxw_row_t>(row - 1),
                                                               static_cast<lxw_col_t>(column - 1), cell.text.c_str(),
                                                               cell.style >= 0 ? text : nullptr);
                if (error != LXW_NO_ERROR)
                    return lxw_strerror(error);
            }
        }
    }
    const lxw_error error = workbook_close(book.release());
    if (error != LXW_NO_ERROR)
        return lxw_strerror(error);
    std::ifstream in(scratch.File(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        return "无法读取生成的工作簿";
    return {};
}

}  // namespace excel
