#include "app/StartupOptions.h"

#include "win/FolderPath.h"

#include <QDir>
#include <QFileInfo>

bool ParseStartupOptions(const QStringList& args, StartupOptions& options, std::string& error)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty()) {
                error = arg.toStdString() + " needs a value";
                return false;
            }
            into = args[++i].toStdString();
            return true;
        };
        if (arg == QLatin1String("--home")) {
            if (!value(options.home))
                return false;
        } else if (arg == QLatin1String("--screenshot")) {
            if (!value(options.screenshot))
                return false;
        } else if (arg == QLatin1String("--demo")) {
            options.demo = true;
        } else {
            error = "unknown option " + arg.toStdString();
            return false;
        }
    }
    return true;
}

std::string InstanceFolderFor(const StartupOptions& options, const std::string& executableDir)
{
    QString folder;
    if (!options.home.empty())
        folder = QFileInfo(QString::fromStdString(options.home)).absoluteFilePath();
    else if (options.demo)
        folder = QDir(QString::fromStdString(executableDir)).absoluteFilePath(QStringLiteral("demo"));
    else
        folder = QString::fromStdString(executableDir);
    folder = QDir::cleanPath(folder);
    // An absolute, cleaned path: never empty, so the result always ends in '/'.
    return win::FolderPath(folder.toStdString()).Path();
}
