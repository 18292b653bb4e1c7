/*
 * Runs all tests inside a QApplication with font aliases installed, on the offscreen platform
 * unless QT_QPA_PLATFORM is already set; exits with 2 if the run's temporary folder cannot be
 * made.
 */
#include "duilib/Fonts.h"
#include "support/RunTempFolder.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    testsupport::RunTempFolder tmp;
    if (!tmp.ok())
        return 2;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int status = 0;
    {
        QApplication app(argc, argv);
        duilib::InstallFontAliases();
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
