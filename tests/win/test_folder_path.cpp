// Joining names to a folder, whether the folder came with its trailing '/' or not.
#include "win/FolderPath.h"

#include <gtest/gtest.h>

namespace {

TEST(FolderPath, JoinsWithExactlyOneSlash)
{
    struct Case {
        const char* folder;
        const char* path;    // Path()
        const char* config;  // File("Data/QxTipsConfig.xml")
    } cases[] = {
        {"/opt/kestrel", "/opt/kestrel/", "/opt/kestrel/Data/QxTipsConfig.xml"},
        {"/opt/kestrel/", "/opt/kestrel/", "/opt/kestrel/Data/QxTipsConfig.xml"},
        {"/", "/", "/Data/QxTipsConfig.xml"},
        {"demo", "demo/", "demo/Data/QxTipsConfig.xml"},
        {"", "", "Data/QxTipsConfig.xml"},  // the current folder, never the root
    };
    for (const Case& c : cases) {
        const win::FolderPath folder(c.folder);
        EXPECT_EQ(folder.Path(), c.path) << c.folder;
        EXPECT_EQ(folder.File("Data/QxTipsConfig.xml"), c.config) << c.folder;
        EXPECT_EQ(win::FolderPath(folder.Path()).Path(), folder.Path()) << c.folder;
    }
}

}  // namespace
