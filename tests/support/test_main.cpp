/*
 * Runs all tests once the run's temporary folder exists, otherwise exits with 2.
 */
#include "support/RunTempFolder.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testsupport::RunTempFolder tmp;
    if (!tmp.ok())
        return 2;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
