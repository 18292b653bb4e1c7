#include "app/InstanceStart.h"

#include "win/CreateFolderPath.h"
#include "app/InstanceFolder.h"
#include "mfc/Modal.h"
#include "win/FolderPath.h"

#include <QStringList>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// Creates a missing instance folder, writable by the user alone whatever the umask, and the
// folders above it. Failures show when the folder is opened.
void CreateInstanceFolder(const std::string& home)
{
    const std::filesystem::path folder = std::filesystem::path(home).lexically_normal();
    const std::filesystem::path path = folder.has_filename() ? folder : folder.parent_path();
    CreateFolderPath(path.parent_path().string());
    ::mkdir(path.c_str(), 0755);
}

// The folder with no link along its path, ending in '/'; home itself when it cannot be resolved.
std::string RealFolder(const std::string& home)
{
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(home, ec);
    return ec ? home : win::FolderPath(real.string()).Path();
}

}  // namespace

int PrepareInstance(const StartupOptions& options, const std::string& executableDir, InstanceStart& start)
{
    start.home = InstanceFolderFor(options, DefaultInstanceBase(executableDir));
    CreateInstanceFolder(start.home);
    // The folder checked and locked is the one every file goes to: a link in the given path is
    // resolved once, here.
    start.home = RealFolder(start.home);
    if (const int status = ClaimInstanceFolder(start.home, start.lock))
        return status;
    start.programFiles = ProgramFilesFolder(executableDir);
    if (const kestrel::Outcome seeded = SeedInstanceFolder(start.home, start.programFiles); !seeded) {
        const std::string& error = seeded.reason;
        std::fprintf(stderr, "kestrel: %s\n", error.c_str());
        QStringList missing;
        for (const std::string& file : MissingInstanceFiles(start.home))
            missing << QString::fromStdString(file);
        const QString text =
            missing.isEmpty()
                ? QStringLiteral("无法准备实例文件夹 %1：\n%2").arg(QString::fromStdString(start.home),
                                                                QString::fromStdString(error))
                : QStringLiteral("实例文件夹 %1 缺少界面文件 %2，程序自带的文件夹 %3 中也没有，程序无法启动。")
                      .arg(QString::fromStdString(start.home), missing.join(QStringLiteral("、")),
                           QString::fromStdString(start.programFiles));
        mfc::AfxMessageBox(text, mfc::Icon::Error);
        return 1;
    }
    return 0;
}
