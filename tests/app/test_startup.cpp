// The command line and the demo's instance folder.
#include "app/StartupOptions.h"
#include "demo/DemoWorld.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

// Each row is parsed on its own: a failed parse must carry a non-empty reason and its fields go
// unchecked, while a successful one must yield exactly the expected home, demo flag and screenshot
// path, e.g. "--demo --home d --screenshot s.png" gives home "d", demo true, screenshot "s.png".
TEST(StartupOptions, CommandLines)
{
    struct {
        QStringList args;
        bool ok;
        std::string home;
        bool demo;
        std::string screenshot;
    } cases[] = {
        {{}, true, "", false, ""},
        {{"--home", "/tmp/x"}, true, "/tmp/x", false, ""},
        {{"--demo", "--home", "d", "--screenshot", "s.png"}, true, "d", true, "s.png"},
        {{"--home"}, false, "", false, ""},
        {{"--screenshot", ""}, false, "", false, ""},
        {{"--bogus"}, false, "", false, ""},
    };
    for (const auto& c : cases) {
        // Labels any failure with the row's joined arguments, so the failing command line shows in
        // the output.
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const kestrel::Result<StartupOptions> options = ParseStartupOptions(c.args);
        EXPECT_EQ(options.ok(), c.ok);
        // On failure the loop skips the field checks, because a failed Result holds no options to
        // read.
        if (!options) {
            EXPECT_FALSE(options.reason().empty());
            continue;
        }
        EXPECT_EQ(options->home, c.home);
        EXPECT_EQ(options->demo, c.demo);
        EXPECT_EQ(options->screenshot, c.screenshot);
    }
}

// The toolkit's own options are passed over before the program reads its command line.
TEST(StartupOptions, WithoutToolkitOptions)
{
    // Each row pairs a raw command line with the part that must survive: "-platform offscreen" and
    // "--platform offscreen" drop as a pair, "-style=Fusion" and "-reverse" drop as single tokens,
    // while a trailing "-platform" with no value, anything after "--", and the unlisted
    // "--platforms" are kept.
    struct {
        QStringList args;
        QStringList kept;
    } cases[] = {
        {{"-platform", "offscreen", "--demo"}, {"--demo"}},
        {{"--platform", "offscreen", "--home", "h"}, {"--home", "h"}},
        {{"-style=Fusion", "-reverse", "--bogus"}, {"--bogus"}},
        {{"-qmljsdebugger=port:1", "stray"}, {"stray"}},
        {{"--home", "d", "-platform"}, {"--home", "d", "-platform"}},
        {{"--", "-platform", "x"}, {"--", "-platform", "x"}},
        {{"--platforms", "x"}, {"--platforms", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(WithoutToolkitOptions(c.args), c.kept);
    }
}

// Demo alone puts the folder under the install folder as "demo/"; a set home overrides demo, gets
// its doubled slash collapsed, and a relative home resolves against the current directory.
TEST(StartupOptions, InstanceFolderEndsInASlash)
{
    StartupOptions options;
    EXPECT_EQ(InstanceFolderFor(options, "/opt/kestrel/bin/"), "/opt/kestrel/bin/");
    options.demo = true;
    EXPECT_EQ(InstanceFolderFor(options, "/opt/kestrel/bin/"), "/opt/kestrel/bin/demo/");
    options.home = "/srv/dealer//a/";
    EXPECT_EQ(InstanceFolderFor(options, "/opt/kestrel/bin/"), "/srv/dealer/a/");
    options.home = "rel";
    EXPECT_EQ(InstanceFolderFor(options, "/x/"), QDir::current().absoluteFilePath("rel").toStdString() + "/");
}

TEST(DemoWorld, PreparesAnInstanceFolderAndKeepsItsSettings)
{
    // The install folder gets a skin tree and a Data file that Prepare must copy into the target.
    QTemporaryDir install, home;
    QDir(install.path()).mkpath("skin/image");
    QDir(install.path()).mkpath("Data");
    std::ofstream(install.filePath("skin/MainWnd.xml").toStdString()) << "<Window/>";
    std::ofstream(install.filePath("skin/image/a.png").toStdString()) << "png";
    std::ofstream(install.filePath("Data/QxTipsConfig.xml").toStdString()) << "layout";

    const std::string target = home.path().toStdString() + "/demo";
    {
        // Scoped so this first world is destroyed before the second run prepares the same folder.
        DemoWorld world;
        const kestrel::Outcome prepared = world.Prepare(target, install.path().toStdString());
        ASSERT_TRUE(prepared.ok) << prepared.reason;
        EXPECT_EQ(world.HomeDir(), target + "/");
        EXPECT_TRUE(QFile::exists(QString::fromStdString(target + "/skin/image/a.png")));
        EXPECT_TRUE(QFile::exists(QString::fromStdString(target + "/Data/QxTipsConfig.xml")));
        ASSERT_TRUE(QFile::exists(QString::fromStdString(world.ConfigPath())));
        // Appends a line as the program would, to check that a later Prepare does not overwrite
        // the config.
        std::ofstream(world.ConfigPath(), std::ios::app) << "user=kept\n";
    }
    {
        // A second run refreshes the skins and keeps what the program wrote.
        std::ofstream(install.filePath("skin/MainWnd.xml").toStdString()) << "<Window>new</Window>";
        DemoWorld world;
        const kestrel::Outcome prepared = world.Prepare(target, install.path().toStdString());
        ASSERT_TRUE(prepared.ok) << prepared.reason;
        std::ifstream skin(target + "/skin/MainWnd.xml");
        std::string text((std::istreambuf_iterator<char>(skin)), {});
        EXPECT_EQ(text, "<Window>new</Window>");
        std::ifstream config(world.ConfigPath());
        std::string settings((std::istreambuf_iterator<char>(config)), {});
        EXPECT_NE(settings.find("user=kept"), std::string::npos);
    }
    // Points at an install folder that does not exist, so Prepare must fail with a reason.
    DemoWorld world;
    const kestrel::Outcome prepared = world.Prepare(target, home.path().toStdString() + "/no-install");
    EXPECT_FALSE(prepared.ok);
    const std::string& error = prepared.reason;
    EXPECT_FALSE(error.empty());
}

TEST(DemoWorld, RefusesAFolderOtherUsersCanWrite)
{
    QTemporaryDir install, base;
    QDir(install.path()).mkpath("skin");
    QDir(install.path()).mkpath("Data");
    // A folder anyone may write to, like /tmp: another user could have put links there.
    const std::string shared = base.path().toStdString() + "/shared";
    // Created as 0700 and then chmod'ed, because mkdir's mode is masked by the umask while chmod
    // sets the sticky, world-writable bits exactly.
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    DemoWorld world;
    const kestrel::Outcome prepared = world.Prepare(shared, install.path().toStdString());
    EXPECT_FALSE(prepared.ok);
    const std::string& error = prepared.reason;
    // The reason must name the folder with a trailing slash, and the checks below show nothing was
    // written into it.
    EXPECT_NE(error.find(shared + "/ can be written by other users"), std::string::npos) << error;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(shared + "/config.ini")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(shared + "/skin")));
}

// Keep stores parts as shared_ptr<void>; destroying the world must release them in reverse order
// of Keep, so parts kept 0, 1, 2 stop as 2, 1, 0.
TEST(DemoWorld, PartsStopLastStartedFirst)
{
    std::vector<int> stopped;
    {
        DemoWorld world;
        for (int i = 0; i < 3; ++i)
            world.Keep(std::shared_ptr<void>(new int(i), [&stopped](void* p) {
                stopped.push_back(*static_cast<int*>(p));
                delete static_cast<int*>(p);
            }));
    }
    EXPECT_EQ(stopped, (std::vector<int>{2, 1, 0}));
}
