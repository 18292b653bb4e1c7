#include "excel/NewWorkbook.h"

#include "excel/Package.h"
#include "win/AtomicFile.h"
#include "win/OwnedFd.h"

#include <xlsxwriter.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace excel {

void (*newWorkbookProbe)(const char* stage) = nullptr;

namespace {

// The last name of a folder path ("a/4GInfo/" -> "4GInfo"), for a message.
std::string FolderName(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A scratch file without a name: unnamed in folder, else in memory. Returns the descriptor
// or -errno.
int OpenScratch(const char* folder)
{
    if (folder && *folder) {
        const int fd = win::OpenUnnamedFile(folder);
        if (fd != -EOPNOTSUPP)
            return fd;
    }
    const int fd = ::memfd_create("kestrel-xlsx", MFD_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

struct WorkbookDeleter {
    // Only for a workbook that was never closed: closing frees it.
    void operator()(lxw_workbook* book) const { lxw_workbook_free(book); }
};

// The whole content of the file open on fd.
kestrel::Outcome ReadBack(int fd, std::string& bytes)
{
    bytes.clear();
    char buffer[64 * 1024];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return kestrel::Outcome::Fail(std::string("无法生成工作簿: ") + std::strerror(errno));
        if (n == 0)
            return {};
        bytes.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
}

}  // namespace

kestrel::Outcome WriteNewWorkbook(const std::vector<NewSheet>& sheets, const std::string& folder, std::string& bytes)
{
    bytes.clear();
    const win::OwnedFd book(OpenScratch(folder.c_str()));
    if (book.get() < 0)
        return kestrel::Outcome::Fail("无法写入文件夹 " + ShownName(FolderName(folder)) + ": " + std::strerror(-book.get()));
    // libxlsxwriter opens its output by name; this one names the unnamed file.
    const std::string name = "/proc/self/fd/" + std::to_string(book.get());
    if (::access(name.c_str(), F_OK) != 0)
        return kestrel::Outcome::Fail("无法生成工作簿: 系统没有 /proc");
    std::string scratchFolder = folder;
    lxw_workbook_options options{};
    options.tmpdir = scratchFolder.empty() ? nullptr : scratchFolder.data();
    std::unique_ptr<lxw_workbook, WorkbookDeleter> workbook(workbook_new_opt(name.c_str(), &options));
    if (!workbook)
        return kestrel::Outcome::Fail("无法生成工作簿: 内存不足");
    lxw_format* text = workbook_add_format(workbook.get());
    format_set_num_format(text, "@");
    for (const NewSheet& sheet : sheets) {
        lxw_worksheet* ws = workbook_add_worksheet(workbook.get(), sheet.name.c_str());
        if (!ws)
            return kestrel::Outcome::Fail("无法生成工作簿: 无法添加工作表");
        if (sheet.allText)
            worksheet_set_column(ws, 0, parts::kMaxColumns - 1, LXW_DEF_COL_WIDTH, text);
        for (const auto& [row, cells] : sheet.cells) {
            for (const auto& [column, cell] : cells) {
                const lxw_error error = worksheet_write_string(ws, static_cast<lxw_row_t>(row - 1),
                                                               static_cast<lxw_col_t>(column - 1), cell.text.c_str(),
                                                               cell.style >= 0 ? text : nullptr);
                if (error != LXW_NO_ERROR)
                    return kestrel::Outcome::Fail(std::string("无法生成工作簿: ") + lxw_strerror(error));
            }
        }
    }
    const lxw_error error = workbook_close(workbook.release());
    if (error != LXW_NO_ERROR)
        return kestrel::Outcome::Fail(std::string("无法生成工作簿: ") + lxw_strerror(error));
    if (newWorkbookProbe)
        newWorkbookProbe("book");
    return ReadBack(book.get(), bytes);
}

}  // namespace excel

// libxlsxwriter writes each part of a workbook to a scratch file of its own before it zips
// them, and the library's own scratch files have a name from their creation to their removal.
// This definition takes the place of the library's (the program's symbols come first), so that
// they are unnamed like every other scratch file of the layer: in the folder libxlsxwriter
// was given as its temporary folder, or in memory.
extern "C" FILE* lxw_tmpfile(char* tmpdir)
{
    const int fd = excel::OpenScratch(tmpdir);
    if (fd < 0) {
        errno = -fd;
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "w+b");
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    if (excel::newWorkbookProbe)
        excel::newWorkbookProbe("part");
    return file;
}
