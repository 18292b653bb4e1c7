#include "app/InstanceStart.h"

#include "app/CreateFolderPath.h"
#include "app/InstanceFolder.h"
#include "mfc/Modal.h"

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
        mfc::AfxMessageBox(QStringLiteral("缺少界面文件，程序无法启动：\n%1").arg(QString::fromStdString(error)),
                           mfc::Icon::Error);
        return 1;
    }
    return 0;
}
