#include "app/InstanceStart.h"

#include "win/CreateFolderPath.h"
#include "app/InstanceFolder.h"
#include "mfc/Modal.h"

#include <QStringList>

#include <cstdio>

int PrepareInstance(const StartupOptions& options, const std::string& executableDir, InstanceStart& start)
{
    start.home = InstanceFolderFor(options, DefaultInstanceBase(executableDir));
    CreateFolderPath(start.home);
    if (const int status = ClaimInstanceFolder(start.home, start.lock))
        return status;
    start.programFiles = ProgramFilesFolder(executableDir);
    std::string error;
    if (!SeedInstanceFolder(start.home, start.programFiles, error)) {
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
