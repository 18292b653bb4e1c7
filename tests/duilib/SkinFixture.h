/*
 * Gives each test its own temporary resource folder. The constructor saves the paint manager's
 * resource path and points it at the folder, and the destructor puts the saved path back. Write
 * and WriteImage create files there, making any subfolders a name contains. Create it before
 * loading skins, so that relative skin names are found inside the folder.
 */
#pragma once
// A resource folder of its own for each test, with skin files written on demand.

#include "duilib/UIlib.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

class SkinFolder {
public:
    SkinFolder()
    {
        previous_ = CPaintManagerUI::GetResourcePath();
        CPaintManagerUI::SetResourcePath(path());
    }
    ~SkinFolder() { CPaintManagerUI::SetResourcePath(previous_); }

    // The trailing slash lets callers append a file name directly, as "Test.xml".
    std::string path() const { return dir_.path().toStdString() + "/"; }

    void Write(const std::string& name, const std::string& text) const
    {
        const QString file = dir_.filePath(QString::fromStdString(name));
        // Makes the subfolders in the name first, for example image/ for "image/strip.png".
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.data(), static_cast<qint64>(text.size()));
    }

    void WriteImage(const std::string& name, const QImage& image) const
    {
        const QString file = dir_.filePath(QString::fromStdString(name));
        QDir().mkpath(QFileInfo(file).absolutePath());
        ASSERT_TRUE(image.save(file, "PNG"));
    }

private:
    QTemporaryDir dir_;
    std::string previous_;
};
