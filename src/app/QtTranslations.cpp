/*
 * Loads Qt's own Chinese translation from Qt's installed translations folder and installs it; a
 * failure to load or install drops the translator and returns null.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include <cstdio>

std::unique_ptr<QTranslator> InstallQtTranslations()
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder) ||
        !QCoreApplication::installTranslator(translator.get())) {
        std::fprintf(stderr, "kestrel: Qt's Chinese texts (qtbase_zh_CN.qm) are not in %s; its buttons stay English\n",
                     qPrintable(folder));
        return nullptr;
    }
    return translator;
}
