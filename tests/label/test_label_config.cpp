/*
 * Tests LabelConfig's layout files: creating the default file on first start, setting aside
 * unreadable files, reading element names, numbers and encodings leniently, writing GBK text with
 * six-digit numbers, reporting failed writes and checking that a layout can be printed. The
 * LayoutFileTest fixture gives each test a fresh temporary instance folder with an empty Data
 * folder, where LoadDefault and SaveDefault keep Data/QxTipsConfig.xml. Most loading cases go
 * through LoadText, which writes the text to disk so LoadFromFile's own file checks run as well.
 * Results are then compared field by field or with ExpectSameLayout. GBK fixtures are built at run
 * time with iconv, so the expected bytes match what a GBK system writes.
 */
#include "label/LabelConfig.h"
#include "support/FileAccess.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Converts bytes between two encodings with the C library's iconv (the fixtures are made
// here, the way a GBK system would have written them).
std::string Iconv(const std::string& in, const char* to, const char* from)
{
    iconv_t cd = iconv_open(to, from);
    // EXPECT_ rather than ASSERT_ because gtest's ASSERT_ macros can only be used in functions
    // returning void, and this one returns the converted string.
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // The output is sized for one iconv call to convert everything: even GBK to UTF-8 grows a
    // two-byte character only to three bytes, well under four times the input.
    std::string out(in.size() * 4 + 16, '\0');
    // iconv's POSIX signature takes a non-const char** for the input, although it only advances
    // the pointer, so the const is cast away.
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    // On success srcLeft drops to 0 and dstLeft holds the unused room at the end of out.
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    EXPECT_NE(r, static_cast<size_t>(-1)) << "iconv " << from << " -> " << to;
    iconv_close(cd);
    // Keeps only the bytes written. For example, a 3-byte UTF-8 "中" gives a 28-byte buffer with 26
    // left, so 2 GBK bytes remain.
    out.resize(out.size() - dstLeft);
    return out;
}

// Turns UTF-8 source text into the GBK bytes a layout file holds, for building expected file
// contents and GBK fixtures.
std::string Gbk(const std::string& utf8)
{
    return Iconv(utf8, "GBK", "UTF-8");
}

std::string ReadFile(const fs::path& p)
{
    // Binary mode, so CR LF line ends and GBK bytes are compared exactly as stored.
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const std::string& data)
{
    // Creates or truncates the file and writes the bytes unchanged, without any encoding
    // conversion.
    std::ofstream out(p, std::ios::binary);
    out << data;
}

// Today's local date as YYYY-MM-DD, the form the built-in default writes into its date line.
std::string Today()
{
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    // localtime_r fills the caller's struct instead of a shared static one.
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// An instance folder with its Data folder, removed afterwards.
class LayoutFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so it is given the string's writable
        // buffer, and the changed name becomes home.
        std::string tmpl = (fs::temp_directory_path() / "kestrel-layout-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        home = tmpl;
        // LoadDefault and SaveDefault expect this Data folder to exist;
        // FailedWritesReportFalseAndLeaveTheOldFile shows SaveDefault does not create it.
        fs::create_directory(home / "Data");
    }
    // Some tests make Data read-only, and remove_all cannot delete entries inside a folder without
    // write permission, so owner rights come back first. The error_code overloads keep teardown
    // from throwing.
    void TearDown() override
    {
        std::error_code ec;
        fs::permissions(home / "Data", fs::perms::owner_all, ec);
        fs::remove_all(home, ec);
    }
    // The default layout file that LoadDefault reads or creates and SaveDefault replaces.
    fs::path DefaultFile() const { return home / "Data" / "QxTipsConfig.xml"; }

    // Loads the text (UTF-8 source, written as is) into a new layout.
    bool LoadText(LabelConfig& cfg, const std::string& text, const char* name = "in.xml")
    {
        // Written beside Data, not in it, so the default file and the file counts in Data are
        // unaffected; name lets one test keep several inputs.
        WriteFile(home / name, text);
        return cfg.LoadFromFile((home / name).string());
    }

    // File names only, in directory order. Tests count them to spot set-aside copies or temporary
    // files left behind.
    std::vector<std::string> FilesIn(const fs::path& dir) const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        return names;
    }

    // The temporary instance folder created in SetUp and removed in TearDown.
    fs::path home;
};

// Compares the root numbers and every component field by value through the stored pointers, so two
// separately built layouts can match.
void ExpectSameLayout(const LabelConfig& a, const LabelConfig& b)
{
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.div, b.div);
    EXPECT_EQ(a.num, b.num);
    // ASSERT_ stops this helper before the loop could index past the shorter list.
    ASSERT_EQ(a.components.size(), b.components.size());
    for (size_t i = 0; i < a.components.size(); ++i) {
        // Tags any failure below with the component index.
        SCOPED_TRACE("component " + std::to_string(i));
        const auto& x = *a.components[i];
        const auto& y = *b.components[i];
        EXPECT_EQ(x.type, y.type);
        EXPECT_EQ(x.bShow, y.bShow);
        EXPECT_EQ(x.x, y.x);
        EXPECT_EQ(x.y, y.y);
        EXPECT_EQ(x.width, y.width);
        EXPECT_EQ(x.height, y.height);
        EXPECT_EQ(x.font, y.font);
        EXPECT_EQ(x.value, y.value);
        EXPECT_EQ(x.flag, y.flag);
    }
}

// Four components in file form: a type 5 QR square first, then three text lines. Unlike the
// built-in default, the QR flag is 1 and the values are a, b, c. Four is the smallest count that
// loads successfully.
const char* kFourComponents =
    "    <TipsLabel type=\"5\" bShow=\"1\" x=\"3\" y=\"3\" width=\"20\" height=\"20\" font=\"2\" value=\"\" flag=\"1\" />\n"
    "    <TipsLabel type=\"0\" bShow=\"1\" x=\"3\" y=\"23\" width=\"0\" height=\"0\" font=\"2\" value=\"a\" flag=\"0\" />\n"
    "    <TipsLabel type=\"0\" bShow=\"1\" x=\"3\" y=\"25\" width=\"0\" height=\"0\" font=\"2\" value=\"b\" flag=\"0\" />\n"
    "    <TipsLabel type=\"0\" bShow=\"1\" x=\"3\" y=\"27\" width=\"0\" height=\"0\" font=\"2\" value=\"c\" flag=\"0\" />\n";

}  // namespace

TEST_F(LayoutFileTest, FirstStartWritesTheBuiltInDefaultInTheFileFormAndReadsItBack)
{
    LabelConfig first;
    // An empty return means nothing was set aside. No file existed, so the built-in default was
    // used and written.
    EXPECT_EQ(first.LoadDefault(home.string()), "");
    ASSERT_EQ(first.components.size(), 4u);
    ASSERT_TRUE(fs::exists(DefaultFile()));

    // The exact bytes expected: a gb2312 declaration, the serial-number text in GBK, today's date
    // and the numbers without trailing zeros.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n"
        "<TipsConfig width=\"40\" height=\"30\" div=\"2\" num=\"1\">\n"
        "    <TipsLabel type=\"5\" bShow=\"1\" x=\"3\" y=\"3\" width=\"20\" height=\"20\" font=\"2\" value=\"\" flag=\"0\" />\n"
        "    <TipsLabel type=\"0\" bShow=\"1\" x=\"3\" y=\"23\" width=\"0\" height=\"0\" font=\"2\" value=\"" +
        Gbk("序列号:EF00000000A78514") +
        "\" flag=\"0\" />\n"
        "    <TipsLabel type=\"0\" bShow=\"1\" x=\"3\" y=\"25\" width=\"0\" height=\"0\" font=\"2\" value=\"" +
        Today() +
        "\" flag=\"0\" />\n"
        "    <TipsLabel type=\"0\" bShow=\"1\" x=\"3\" y=\"27\" width=\"0\" height=\"0\" font=\"2\" value=\"ICCID:8986112021908983050\" flag=\"0\" />\n"
        "</TipsConfig>\n";
    EXPECT_EQ(ReadFile(DefaultFile()), expected);

    // The next start reads the same layout from the file, the date of the first start
    // included, and leaves the file alone.
    WriteFile(DefaultFile(), ReadFile(DefaultFile()) + "<!-- kept -->\n");
    // Second start against the file with an appended comment. The comment survives only if
    // LoadDefault reads without rewriting.
    LabelConfig second;
    EXPECT_EQ(second.LoadDefault(home.string()), "");
    ExpectSameLayout(first, second);
    // The value is stored as GBK but comes back in UTF-8.
    EXPECT_EQ(second.components[TIP_SLOT_SN]->value, "序列号:EF00000000A78514");
    EXPECT_NE(ReadFile(DefaultFile()).find("<!-- kept -->"), std::string::npos);
    // One file in Data means nothing was set aside on the second start.
    EXPECT_EQ(FilesIn(home / "Data").size(), 1u);
}

TEST_F(LayoutFileTest, UnreadableFileAtStartIsKeptAsideAndReplacedByTheDefault)
{
    // Three unreadable files: bytes that are not XML, well-formed XML with only three components,
    // and an empty file.
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"not xml", std::string("\x01\x02 this is not a layout", 23)},
        {"three components",
         "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<TipsConfig width=\"50\">\n"
         "    <TipsLabel type=\"5\" />\n    <TipsLabel type=\"0\" value=\"x\" />\n"
         "    <TipsLabel type=\"0\" value=\"y\" />\n</TipsConfig>\n"},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Data is emptied before each case so the final count of two refers only to this case.
        for (const auto& e : fs::directory_iterator(home / "Data"))
            fs::remove(e.path());
        WriteFile(DefaultFile(), c.content);

        LabelConfig cfg;
        // LoadDefault returns the path the unreadable file was moved to.
        std::string aside = cfg.LoadDefault(home.string());
        ASSERT_FALSE(aside.empty());
        // The set-aside copy lies in Data beside the default and keeps the bad bytes exactly.
        EXPECT_EQ(fs::path(aside).parent_path(), home / "Data");
        EXPECT_EQ(ReadFile(aside), c.content);

        // The built-in layout, not a half-read one, and it is on disk now.
        ASSERT_EQ(cfg.components.size(), 4u);
        EXPECT_EQ(cfg.width, 40.0);
        EXPECT_EQ(cfg.components[TIP_SLOT_QRCODE]->type, TIP_TYPE_QRCODE);
        // A second start now finds the freshly written default: nothing is set aside, and it
        // matches. The two files are the set-aside copy and the new default.
        LabelConfig again;
        EXPECT_EQ(again.LoadDefault(home.string()), "");
        ExpectSameLayout(cfg, again);
        EXPECT_EQ(FilesIn(home / "Data").size(), 2u);
    }
}

// A file that cannot be moved aside (its folder may not be written) is neither lost nor
// written over: the built-in layout is used for this run only.
TEST_F(LayoutFileTest, AnUnreadableFileThatCannotBeMovedAsideStaysAsItIs)
{
    const std::string garbage("\x01\x02 this is not a layout", 23);
    WriteFile(DefaultFile(), garbage);
    // 0555 removes write permission on Data, so the file can be neither renamed nor replaced
    // there.
    ASSERT_EQ(::chmod((home / "Data").c_str(), 0555), 0);
    LabelConfig cfg;
    std::string aside;
    {
        ScopedPermissionChecks checks;
        aside = cfg.LoadDefault(home.string());
    }
    ::chmod((home / "Data").c_str(), 0755);
    // Nothing could be moved, so no path is returned. The built-in layout is still loaded in
    // memory, and the garbage file is left byte for byte.
    EXPECT_EQ(aside, "");
    EXPECT_EQ(cfg.components.size(), 4u);
    EXPECT_EQ(ReadFile(DefaultFile()), garbage);
    EXPECT_EQ(FilesIn(home / "Data").size(), 1u);
}

TEST_F(LayoutFileTest, OtherNamesForRootAndComponentsLoadLikeTheWrittenForm)
{
    LabelConfig written;
    // The reference layout written with the usual element names.
    ASSERT_TRUE(LoadText(written, std::string("<TipsConfig width=\"41\" height=\"31\" div=\"3\" num=\"2\">\n") +
                                      kFourComponents + "</TipsConfig>\n"));
    // Any element names; a comment before the root, elements nested inside a component
    // and a second top-level element are not read.
    std::string body = kFourComponents;
    // Renames each "<TipsLabel " (11 characters) to "<Item ". The replacement does not contain the
    // pattern, so the search moves forward and ends.
    for (size_t at = 0; (at = body.find("<TipsLabel ", at)) != std::string::npos;)
        body.replace(at, 11, "<Item ");
    // The first " />" closes the first component. Turning it into an open element with a nested
    // child checks that nested elements are not counted as components.
    body.replace(body.find(" />"), 3, "><Deep type=\"0\" value=\"deep\" /></Item>");
    // A comment before the root and a second top-level element whose width 99 and component must
    // both be ignored.
    const std::string renamed = "<!-- a comment first -->\n<Layout width=\"41\" height=\"31\" div=\"3\" num=\"2\">\n" +
                                body + "</Layout>\n<Second width=\"99\"><TipsLabel type=\"0\" value=\"z\" /></Second>\n";
    LabelConfig other;
    ASSERT_TRUE(LoadText(other, renamed));
    ExpectSameLayout(written, other);
}

TEST_F(LayoutFileTest, RootWithoutDivAndNumKeepsTheTargetsValues)
{
    const std::string text = std::string("<TipsConfig width=\"50\" height=\"35\">\n") + kFourComponents + "</TipsConfig>\n";
    // A fresh LabelConfig starts with div 2 and num 1, and a root without them leaves those
    // values.
    LabelConfig fresh;
    ASSERT_TRUE(LoadText(fresh, text));
    EXPECT_EQ(fresh.width, 50.0);
    EXPECT_EQ(fresh.height, 35.0);
    EXPECT_EQ(fresh.div, 2.0);
    EXPECT_EQ(fresh.num, 1);

    LabelConfig used;
    // Preset values prove the load does not reset div and num when the root omits them.
    used.div = 4.5;
    used.num = 3;
    ASSERT_TRUE(LoadText(used, text));
    EXPECT_EQ(used.div, 4.5);
    EXPECT_EQ(used.num, 3);
}

TEST_F(LayoutFileTest, ResultCountsComponentsAndKeepsWhatWasRead)
{
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        size_t count;
    };
    std::string three = kFourComponents;
    // Cuts at the start of the last component line, leaving the first three.
    three = three.substr(0, three.rfind("    <TipsLabel"));
    // Fewer than four components fails but keeps what was read; a file that is not well-formed
    // keeps nothing. From the fifth component on, an empty text value is kept only as the fifth.
    // In the fifth case, the two empty texts and the valueless one at positions 6 to 8 are
    // dropped, giving 4 + 1 + 1 = 6. An empty value on a QR-typed component is kept at any
    // position.
    const Case cases[] = {
        {"four", std::string("<TipsConfig>\n") + kFourComponents + "</TipsConfig>", true, 4},
        {"three", "<TipsConfig>\n" + three + "</TipsConfig>", false, 3},
        {"no element", "<?xml version=\"1.0\" ?>\n<!-- nothing -->\n", false, 0},
        {"not well-formed", std::string("<TipsConfig>\n") + kFourComponents, false, 0},
        {"empty custom text fifth kept, sixth dropped",
         std::string("<TipsConfig>\n") + kFourComponents +
             "<TipsLabel type=\"0\" value=\"\" />\n<TipsLabel type=\"0\" value=\"\" />\n"
             "<TipsLabel type=\"0\" />\n<TipsLabel type=\"0\" value=\"kept\" />\n</TipsConfig>",
         true, 6},
        {"empty QR-typed sixth kept",
         std::string("<TipsConfig>\n") + kFourComponents +
             "<TipsLabel type=\"0\" value=\"x\" />\n<TipsLabel type=\"5\" value=\"\" />\n</TipsConfig>",
         true, 6},
    };
    // 200,000 nested levels inside the root must be refused, and none of the four components read
    // before them are kept.
    std::string deep = std::string("<TipsConfig>\n") + kFourComponents;
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    for (int i = 0; i < 200000; ++i)
        deep += "</a>";
    deep += "</TipsConfig>";
    // Forty levels whose start tag holds '>' in an attribute, with a comment holding "<b>" and an
    // empty element. The outer <a> counts as an empty fifth component, and its contents are not
    // read, so the count is 5.
    std::string nested = std::string("<TipsConfig>\n") + kFourComponents;
    for (int i = 0; i < 40; ++i)
        nested += "<a x='>'><!-- <b> --><c/>";
    for (int i = 0; i < 40; ++i)
        nested += "</a>";
    nested += "</TipsConfig>";
    for (const Case& c : {Case{"nested far too deep", deep, false, 0}, Case{"nested, but not too deep", nested, true, 5}}) {
        SCOPED_TRACE(c.name);
        LabelConfig cfg;
        EXPECT_EQ(LoadText(cfg, c.text), c.ok);
        EXPECT_EQ(cfg.components.size(), c.count);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LabelConfig cfg;
        EXPECT_EQ(LoadText(cfg, c.text), c.ok);
        EXPECT_EQ(cfg.components.size(), c.count);
    }
    // A missing file and an empty path both fail.
    LabelConfig missing;
    EXPECT_FALSE(missing.LoadFromFile((home / "absent.xml").string()));
    EXPECT_FALSE(missing.LoadFromFile(""));
}

TEST_F(LayoutFileTest, NumbersParseAsLeadingDecimalsAndMissingOnesCarryOver)
{
    // First element: missing numbers take the built-in QR square's values. Later ones
    // keep the previous element's; flag only from kept elements.
    const std::string text =
        "<TipsConfig width=\" 45.5mm\" height=\"abc\" div=\"+1.5e1\" num=\"2x\">\n"
        "<TipsLabel value=\"\" />\n"
        "<TipsLabel type=\"0\" x=\"  7.25 \" y=\"-1\" width=\"12\" height=\"nan\" font=\"inf\" value=\"s\" flag=\"1\" />\n"
        "<TipsLabel y=\"1e999\" font=\"3.\" value=\"d\" />\n"
        "<TipsLabel x=\".5\" flag=\"7\" value=\"i\" type=\"0\" bShow=\"0\" />\n"
        "<TipsLabel value=\"\" />\n"
        "<TipsLabel value=\"\" flag=\"9\" x=\"99\" />\n"
        "<TipsLabel value=\"last\" />\n"
        "</TipsConfig>";
    LabelConfig cfg;
    ASSERT_TRUE(LoadText(cfg, text));
    EXPECT_EQ(cfg.width, 45.5);
    EXPECT_EQ(cfg.height, 30.0);
    EXPECT_EQ(cfg.div, 15.0);
    EXPECT_EQ(cfg.num, 2);
    ASSERT_EQ(cfg.components.size(), 6u);
    const auto& c = cfg.components;
    struct Expect {
        int type, bShow;
        double x, y, w, h, font;
        const char* value;
        int flag;
    };
    // The sixth element's empty value drops it, so its flag 9 is not taken. Its x 99 still carries
    // to "last", which keeps flag 7 from the fourth.
    const Expect want[] = {
        {5, 1, 3, 3, 20, 20, 2, "", 0},
        {0, 1, 7.25, -1, 12, 20, 2, "s", 1},
        {0, 1, 7.25, -1, 12, 20, 3, "d", 1},
        {0, 0, 0.5, -1, 12, 20, 3, "i", 7},
        {0, 0, 0.5, -1, 12, 20, 3, "", 7},
        // The sixth empty element was dropped, but its x still carried over.
        {0, 0, 99, -1, 12, 20, 3, "last", 7},
    };
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE("component " + std::to_string(i));
        EXPECT_EQ(c[i]->type, want[i].type);
        EXPECT_EQ(c[i]->bShow, want[i].bShow);
        EXPECT_EQ(c[i]->x, want[i].x);
        EXPECT_EQ(c[i]->y, want[i].y);
        EXPECT_EQ(c[i]->width, want[i].w);
        EXPECT_EQ(c[i]->height, want[i].h);
        EXPECT_EQ(c[i]->font, want[i].font);
        EXPECT_EQ(c[i]->value, want[i].value);
        EXPECT_EQ(c[i]->flag, want[i].flag);
    }
}

TEST_F(LayoutFileTest, QrSquareTakesItsHeightFromItsWidth)
{
    LabelConfig cfg;
    // The QR element asks for 15 by 30, and the load makes it 15 by 15.
    ASSERT_TRUE(LoadText(cfg, std::string("<TipsConfig>\n") + kFourComponents +
                                  "<TipsLabel type=\"5\" width=\"15\" height=\"30\" value=\"q\" />\n</TipsConfig>"));
    EXPECT_EQ(cfg.components[4]->width, 15.0);
    EXPECT_EQ(cfg.components[4]->height, 15.0);
    // Arguments follow the file's attribute order: type, bShow, x, y, width, height, font, value,
    // flag. The QR square's height 3 becomes its width 8, while a text keeps height 3.
    cfg.AddComponent(TIP_TYPE_QRCODE, 1, 0, 0, 8, 3, 2, "", 0);
    EXPECT_EQ(cfg.components.back()->height, 8.0);
    cfg.AddComponent(TIP_TYPE_TEXT, 1, 0, 0, 8, 3, 2, "", 0);
    EXPECT_EQ(cfg.components.back()->height, 3.0);
}

TEST_F(LayoutFileTest, NumbersAreWrittenInTheirShortestSixDigitForm)
{
    struct Case {
        double v;
        const char* text;
    };
    // Six significant digits with trailing zeros dropped: 12.34567 rounds to 12.3457, and 1234567
    // switches to exponent form 1.23457e+06.
    const Case cases[] = {{40.5, "40.5"}, {2.0, "2"},     {0.0, "0"},          {12.34567, "12.3457"},
                          {-1.25, "-1.25"}, {1e-5, "1e-05"}, {1234567.0, "1.23457e+06"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LabelConfig cfg;
        cfg.width = c.v;
        cfg.AddComponent(TIP_TYPE_TEXT, 1, c.v, 0, 0, 0, 2, "", 0);
        std::string bytes = cfg.ToBytes();
        // Checks the same format both for a root attribute (width) and for a component attribute
        // (x).
        EXPECT_NE(bytes.find(std::string("<TipsConfig width=\"") + c.text + "\""), std::string::npos) << bytes;
        EXPECT_NE(bytes.find(std::string("x=\"") + c.text + "\""), std::string::npos) << bytes;
    }
}

TEST_F(LayoutFileTest, TextsSurviveSaveAndLoad)
{
    // XML specials, text that merely looks like entities, control whitespace, Chinese text and
    // characters such as an emoji and the euro sign must all come back unchanged.
    const std::string texts[] = {
        "a & b < c > d \"quoted\" 'single'",
        "&amp; &#x41; &#65; &#x",
        "line\tone\nline two",
        "中文 测试：流量卡号",
        "outside GBK: \xF0\x9F\x98\x80 and \xE2\x82\xAC",  // an emoji and the euro sign
    };
    LabelConfig cfg;
    // The built-in default supplies the four required components, so the added texts start at
    // index 4.
    cfg.SetBuiltInDefault();
    for (const std::string& t : texts)
        cfg.AddComponent(TIP_TYPE_TEXT, 1, 1, 2, 3, 4, 2.5, t, 0);
    const std::string path = (home / "round.xml").string();
    ASSERT_TRUE(cfg.SaveToFile(path));

    // Chinese text is stored as GBK bytes, as layouts from other installations are.
    std::string bytes = ReadFile(path);
    EXPECT_NE(bytes.find(Gbk("中文 测试：流量卡号")), std::string::npos);
    // The UTF-8 bytes of the Chinese text are absent, so the value was not stored in UTF-8.
    EXPECT_EQ(bytes.find("中文"), std::string::npos);

    LabelConfig back;
    ASSERT_TRUE(back.LoadFromFile(path));
    ExpectSameLayout(cfg, back);
    ASSERT_EQ(back.components.size(), 4u + std::size(texts));
    for (size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(back.components[4 + i]->value, texts[i]);
}

TEST_F(LayoutFileTest, FileWrittenOnAGbkSystemReadsCorrectly)
{
    // The shape the original writes on its platform: CR LF line ends, gb2312 declaration,
    // values in GBK bytes.
    std::string utf8 =
        "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n"
        "<TipsConfig width=\"50\" height=\"30\" div=\"2\" num=\"2\">\r\n"
        "    <TipsLabel type=\"5\" bShow=\"1\" x=\"3\" y=\"3\" width=\"20\" height=\"20\" font=\"2\" value=\"\" flag=\"1\" />\r\n"
        "    <TipsLabel type=\"0\" bShow=\"1\" x=\"24\" y=\"5\" width=\"20.4\" height=\"2.3\" font=\"2\" value=\"序列号:EF00000000A78514\" flag=\"0\" />\r\n"
        "    <TipsLabel type=\"0\" bShow=\"1\" x=\"24\" y=\"9\" width=\"10.1\" height=\"2.3\" font=\"2\" value=\"2023-01-09\" flag=\"0\" />\r\n"
        "    <TipsLabel type=\"0\" bShow=\"1\" x=\"3\" y=\"25\" width=\"30\" height=\"2.3\" font=\"2.5\" value=\"流量卡号:8986112021908983050\" flag=\"0\" />\r\n"
        "    <TipsLabel type=\"0\" bShow=\"1\" x=\"24\" y=\"13\" width=\"12\" height=\"2.3\" font=\"1.5\" value=\"售后电话：400-000-0000 &amp; 微信\" flag=\"0\" />\r\n"
        "</TipsConfig>\r\n";
    // Each declaration is substituted before the whole file is converted to GBK bytes. The values
    // read back in UTF-8 with &amp; decoded, and CR LF ends are accepted.
    for (const char* decl : {"gb2312", "GBK", "gb18030"}) {
        SCOPED_TRACE(decl);
        std::string text = utf8;
        text.replace(text.find("gb2312"), 6, decl);
        LabelConfig cfg;
        ASSERT_TRUE(LoadText(cfg, Iconv(text, "GBK", "UTF-8")));
        EXPECT_EQ(cfg.width, 50.0);
        EXPECT_EQ(cfg.num, 2);
        ASSERT_EQ(cfg.components.size(), 5u);
        EXPECT_EQ(cfg.components[0]->flag, 1);
        EXPECT_EQ(cfg.components[1]->value, "序列号:EF00000000A78514");
        EXPECT_EQ(cfg.components[1]->width, 20.4);
        EXPECT_EQ(cfg.components[3]->value, "流量卡号:8986112021908983050");
        EXPECT_EQ(cfg.components[3]->font, 2.5);
        EXPECT_EQ(cfg.components[4]->value, "售后电话：400-000-0000 & 微信");
    }

    // A file that declares UTF-8 is read as UTF-8.
    std::string asUtf8 = utf8;
    // The same text left in UTF-8 bytes and declared UTF-8 must not be converted again.
    asUtf8.replace(asUtf8.find("gb2312"), 6, "UTF-8");
    LabelConfig cfg;
    ASSERT_TRUE(LoadText(cfg, asUtf8));
    EXPECT_EQ(cfg.components[4]->value, "售后电话：400-000-0000 & 微信");
}

TEST_F(LayoutFileTest, LongValuesAreCutInTheFileCodePageOnACharacterBoundary)
{
    struct Case {
        const char* name;
        std::string value;
        std::string want;
    };
    // 200 "中" is 400 bytes in GBK. The largest whole count within 255 bytes is 127 (254 bytes),
    // since 128 would need 256.
    std::string han;
    for (int i = 0; i < 200; ++i)
        han += "中";  // 2 bytes in GBK, 3 in UTF-8
    std::string hanCut;
    for (int i = 0; i < 127; ++i)
        hanCut += "中";
    // "odd start": one ASCII byte plus 127 two-byte characters is exactly 255. The embedded NUL
    // case stops the value at the NUL, giving "ab".
    const Case cases[] = {
        {"ascii", std::string(300, 'a'), std::string(255, 'a')},
        {"exactly 255", std::string(255, 'b'), std::string(255, 'b')},
        {"two-byte characters", han, hanCut},
        {"odd start", "x" + han, "x" + hanCut},
        {"embedded NUL", std::string("ab\0cd", 5), "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LabelConfig cfg;
        cfg.AddComponent(TIP_TYPE_TEXT, 1, 0, 0, 0, 0, 2, c.value, 0);
        EXPECT_EQ(cfg.components[0]->value, c.want);
    }

    // A longer value in a file is cut the same way.
    std::string longHan;
    for (int i = 0; i < 200; ++i)
        longHan += "中";
    LabelConfig cfg;
    // The whole file is GBK, so the cut is measured in GBK bytes: "x" plus 127 "中", the same as
    // AddComponent gives.
    ASSERT_TRUE(LoadText(cfg, Gbk("<?xml version=\"1.0\" encoding=\"gb2312\" ?><TipsConfig>" + std::string(kFourComponents) +
                                  "<TipsLabel type=\"0\" value=\"x" + longHan + "\" /></TipsConfig>")));
    EXPECT_EQ(cfg.components[4]->value, "x" + hanCut);
}

TEST_F(LayoutFileTest, SetDefaultMakesAnIndependentCopyAndWritesIt)
{
    LabelConfig working;
    working.SetBuiltInDefault();
    working.width = 60;
    working.num = 2;
    working.AddComponent(TIP_TYPE_TEXT, 1, 5, 6, 7, 8, 3, "custom", 0);

    LabelConfig def;
    def.SetBuiltInDefault();
    // SetDefault copies working into def and also writes the default file under home.
    EXPECT_TRUE(def.SetDefault(working, home.string()));
    ExpectSameLayout(working, def);
    // Different pointers show the copy made new components rather than sharing working's.
    EXPECT_NE(def.components[4].get(), working.components[4].get());

    def.components[4]->value = "changed";
    def.components[0]->x = 11;
    // Changing and clearing the copy must leave working's five components and values as they were.
    def.Clear();
    EXPECT_EQ(working.components.size(), 5u);
    EXPECT_EQ(working.components[4]->value, "custom");
    EXPECT_EQ(working.components[0]->x, 3.0);

    LabelConfig fromDisk;
    // The file SetDefault wrote holds the same layout as working.
    ASSERT_TRUE(fromDisk.LoadFromFile(DefaultFile().string()));
    ExpectSameLayout(working, fromDisk);

    // Onto itself: nothing is lost.
    EXPECT_TRUE(working.SetDefault(working, home.string()));
    EXPECT_EQ(working.components.size(), 5u);
}

TEST_F(LayoutFileTest, FailedWritesReportFalseAndLeaveTheOldFile)
{
    LabelConfig cfg;
    cfg.SetBuiltInDefault();
    // An empty path cannot be opened, so the save fails.
    EXPECT_FALSE(cfg.SaveToFile(""));

    // No Data folder: the default cannot be written and is not created.
    fs::path bare = home / "bare";
    fs::create_directory(bare);
    // Without a Data folder, SaveDefault fails and does not create the folder.
    EXPECT_FALSE(cfg.SaveDefault(bare.string()));
    EXPECT_FALSE(fs::exists(bare / "Data"));

    // A read-only file is not replaced.
    const fs::path path = home / "ro.xml";
    WriteFile(path, "old");
    // The folder stays writable, so this case checks that the file's own missing write permission
    // makes the save fail.
    fs::permissions(path, fs::perms::owner_read);
    EXPECT_FALSE(cfg.SaveToFile(path.string()));
    EXPECT_EQ(ReadFile(path), "old");

    // A folder that may not be written: the old file stays whole and no temporary file
    // is left behind.
    ASSERT_TRUE(cfg.SaveDefault(home.string()));
    // Root ignores permission bits, so the unwritable-folder case only runs for other users.
    if (geteuid() != 0) {
        const std::string before = ReadFile(DefaultFile());
        // Read and search only: nothing can be created or renamed in Data. The single file
        // afterwards shows no temporary file was left.
        fs::permissions(home / "Data", fs::perms::owner_read | fs::perms::owner_exec);
        cfg.width = 77;
        EXPECT_FALSE(cfg.SaveDefault(home.string()));
        fs::permissions(home / "Data", fs::perms::owner_all);
        EXPECT_EQ(ReadFile(DefaultFile()), before);
        EXPECT_EQ(FilesIn(home / "Data").size(), 1u);
    }

    // A successful replace keeps the file's permission bits and leaves nothing beside it.
    fs::permissions(DefaultFile(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    cfg.width = 88;
    ASSERT_TRUE(cfg.SaveDefault(home.string()));
    EXPECT_EQ(fs::status(DefaultFile()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(FilesIn(home / "Data").size(), 1u);
    LabelConfig back;
    ASSERT_TRUE(back.LoadFromFile(DefaultFile().string()));
    EXPECT_EQ(back.width, 88.0);
}

TEST_F(LayoutFileTest, StrayEndTagsMakeNoRoomForDeeperNesting)
{
    // End tags outside every element close nothing for the XML library, and what follows
    // "</" up to the next '>' is skipped by it whole; a file arranged so that nesting looks
    // shallow and then nests 100,000 deep must be refused, not parsed recursively.
    std::string strayEndTags;
    for (int i = 0; i < 100000; ++i)
        strayEndTags += "</a>";
    std::string nest;
    for (int i = 0; i < 100000; ++i)
        nest += "<a>";
    for (int i = 0; i < 100000; ++i)
        nest += "</a>";
    struct Case {
        const char* name;
        std::string prefix;
    };
    // The second prefix is one end tag whose skipped part holds a comment opener.
    for (const Case& c : {Case{"stray end tags", strayEndTags}, Case{"comment opener inside an end tag", "</<!--a>"}}) {
        SCOPED_TRACE(c.name);
        const std::string text = c.prefix + "<TipsConfig>\n" + kFourComponents + nest + "</TipsConfig>";
        LabelConfig fromBytes;
        // Refused both from bytes and through the file path; the file load keeps no components.
        EXPECT_FALSE(fromBytes.LoadFromBytes(text));
        LabelConfig fromFile;
        EXPECT_FALSE(LoadText(fromFile, text));
        EXPECT_TRUE(fromFile.components.empty());
    }

    // A few stray end tags before a shallow layout still load as before.
    LabelConfig shallow;
    // Two stray end tags before a shallow layout do not stop it loading.
    EXPECT_TRUE(shallow.LoadFromBytes("</x></y>\n<TipsConfig>\n" + std::string(kFourComponents) + "</TipsConfig>"));
    EXPECT_EQ(shallow.components.size(), 4u);
}

TEST_F(LayoutFileTest, OnlyRegularFilesOfLayoutSizeAreRead)
{
    const std::string layout = std::string("<TipsConfig>\n") + kFourComponents + "</TipsConfig>\n";
    WriteFile(home / "good.xml", layout);
    // A link to a regular layout file is read. A FIFO, a link to /dev/zero and a file padded past
    // 1 MiB are expected to be refused.
    fs::create_symlink(home / "good.xml", home / "link.xml");
    ASSERT_EQ(::mkfifo((home / "fifo.xml").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", home / "zero.xml");
    // A layout padded with a comment past 1 MiB.
    WriteFile(home / "huge.xml", layout + "<!--" + std::string(1 << 20, ' ') + "-->\n");

    struct Case {
        const char* name;
        bool ok;
    };
    for (const Case& c : {Case{"good.xml", true}, Case{"link.xml", true}, Case{"fifo.xml", false},
                          Case{"zero.xml", false}, Case{"huge.xml", false}}) {
        SCOPED_TRACE(c.name);
        LabelConfig cfg;
        EXPECT_EQ(cfg.LoadFromFile((home / c.name).string()), c.ok);
    }
    LabelConfig device;
    // Device files and folders are refused as well.
    EXPECT_FALSE(device.LoadFromFile("/dev/null"));
    LabelConfig folder;
    EXPECT_FALSE(folder.LoadFromFile(home.string()));

    // At start-up a FIFO or a link to a device in the layout's place is set aside like any
    // unreadable file, without blocking.
    for (const char* kind : {"fifo", "zero"}) {
        SCOPED_TRACE(kind);
        for (const auto& e : fs::directory_iterator(home / "Data"))
            fs::remove(e.path());
        if (std::string(kind) == "fifo")
            ASSERT_EQ(::mkfifo(DefaultFile().c_str(), 0600), 0);
        else
            fs::create_symlink("/dev/zero", DefaultFile());
        LabelConfig cfg;
        const std::string aside = cfg.LoadDefault(home.string());
        EXPECT_FALSE(aside.empty());
        EXPECT_EQ(cfg.components.size(), 4u);
        // symlink_status checks the path itself, so a surviving link or FIFO would fail; a regular
        // default file must have replaced it.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(DefaultFile())));
    }
}

TEST_F(LayoutFileTest, FailedWritesSayWhy)
{
    LabelConfig cfg;
    cfg.SetBuiltInDefault();
    const fs::path readOnly = home / "ro.xml";
    WriteFile(readOnly, "old");
    fs::permissions(readOnly, fs::perms::owner_read);
    struct Case {
        std::string path;
        std::string reason;
    };
    // Reasons are "path: " plus the system error text. A missing folder gives ENOENT, a folder
    // gives EISDIR and a read-only file gives EACCES. The empty path has no path prefix.
    const Case cases[] = {
        {(home / "missing" / "a.xml").string(), (home / "missing" / "a.xml").string() + ": " + std::strerror(ENOENT)},
        {(home / "Data").string(), (home / "Data").string() + ": " + std::strerror(EISDIR)},
        {readOnly.string(), readOnly.string() + ": " + std::strerror(EACCES)},
        {"", std::strerror(ENOENT)},
    };
    for (const Case& c : cases) {
        // Outcome carries ok and reason; other tests use it directly as a truth value.
        const kestrel::Outcome saved = cfg.SaveToFile(c.path);
        EXPECT_FALSE(saved.ok) << c.path;
        EXPECT_EQ(saved.reason, c.reason);
    }
    // A write that succeeds has no reason; SetDefault passes the reason on.
    const kestrel::Outcome saved = cfg.SaveToFile((home / "ok.xml").string());
    EXPECT_TRUE(saved.ok);
    EXPECT_EQ(saved.reason, "");
    LabelConfig target;
    const kestrel::Outcome setDefault = target.SetDefault(cfg, (home / "nowhere").string());
    EXPECT_FALSE(setDefault.ok);
    // The reason SetDefault passes on names the default file path that DefaultPath builds for that
    // home, which has no Data folder.
    EXPECT_EQ(setDefault.reason, LabelConfig::DefaultPath((home / "nowhere").string()) + ": " + std::strerror(ENOENT));
}

TEST(LeadingNumbers, ReadWhatTheTextStartsWith)
{
    struct Case {
        const char* text;
        double number;
        std::int32_t whole;
    };
    // Only the leading number counts. "1e400" overflows a double, so it reads 0, but the integer
    // read stops at "1". "99999999999" fits a double but not an int32, so the integer reads 0.
    // "0x10" reads 0 in both.
    const Case cases[] = {
        {"40.6", 40.6, 40}, {" 2mm", 2, 2}, {"-3.5x", -3.5, -3}, {"", 0, 0},  {"abc", 0, 0},
        {"nan", 0, 0},      {"inf", 0, 0},  {"0x10", 0, 0},      {".5", 0.5, 0}, {"1e400", 0, 1},
        {"99999999999", 99999999999.0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(LeadingDouble(c.text), c.number) << c.text;
        EXPECT_EQ(LeadingInt(c.text), c.whole) << c.text;
    }
}

// What a layout must hold to be printed: each case damages the built-in default in one way.
// The texts are what a dealer reads (the print box, kestrel-cli, the designer's import).
TEST(PrintableLayout, RefusesWhatCannotMakeAWholeLabelAndSaysWhy)
{
    struct Case {
        const char* what;
        std::function<void(LabelConfig&)> damage;
        const char* reason;  // empty: printable
    };
    // The QR square at its fixed slot of the built-in default.
    auto qr = [](LabelConfig& c) -> _TIP_LABEL_PARAM& { return *c.components[TIP_SLOT_QRCODE]; };
    // Makes a damage step that sets the QR square to a side of mm by mm.
    auto side = [&](double mm) {
        return [=](LabelConfig& c) {
            qr(c).width = mm;
            qr(c).height = mm;
        };
    };
    // Makes a damage step that appends n shown text lines, each with a 1 mm font.
    auto lines = [](size_t n) {
        return [=](LabelConfig& c) {
            for (size_t i = 0; i < n; ++i)
                c.AddComponent(TIP_TYPE_TEXT, 1, 1, 1, 0, 0, 1, "行", 0);
        };
    };
    // Limits traced on the 40 by 30 default: 28 added lines make 4 + 28 = 32 components, which is
    // allowed, and 29 are too many. A 20 mm QR at x 20 ends exactly at 40. At y 11 it ends at 31,
    // past 30. In "QR 31 mm" the label height is raised to 40, so the size limit fires, not the
    // fit. Hidden QR squares, a text in the QR slot and hidden lines are not checked.
    const Case cases[] = {
        {"built-in default", [](LabelConfig&) {}, ""},
        {"largest label, ten a row", [](LabelConfig& c) { c.width = 90; c.height = 40; c.num = 10; }, ""},
        {"smallest label", [&](LabelConfig& c) { c.width = 1; c.height = 1; qr(c).bShow = 0; }, ""},
        {"label 0.2 mm wide", [](LabelConfig& c) { c.width = 0.2; }, "标签宽度不在规定范围(1-90毫米)"},
        {"label 91 mm wide", [](LabelConfig& c) { c.width = 91; }, "标签宽度不在规定范围(1-90毫米)"},
        {"label 0.5 mm high", [](LabelConfig& c) { c.height = 0.5; }, "标签高度不在规定范围(1-40毫米)"},
        {"label 41 mm high", [](LabelConfig& c) { c.height = 41; }, "标签高度不在规定范围(1-40毫米)"},
        {"no labels a row", [](LabelConfig& c) { c.num = 0; }, "每行标签数量不符合规定(1-10)"},
        {"11 labels a row", [](LabelConfig& c) { c.num = 11; }, "每行标签数量不符合规定(1-10)"},
        {"100000 labels a row", [](LabelConfig& c) { c.num = 100000; }, "每行标签数量不符合规定(1-10)"},
        {"32 components", lines(28), ""},
        {"33 components", lines(29), "标签组件过多：一张标签最多32个组件"},
        {"1020 lines", lines(1016), "标签组件过多：一张标签最多32个组件"},
        {"QR 100000 mm", side(100000), "二维码尺寸不在规定范围(1-30毫米)"},
        {"QR 0.5 mm", side(0.5), "二维码尺寸不在规定范围(1-30毫米)"},
        {"QR 31 mm", [&](LabelConfig& c) { c.height = 40; side(31)(c); }, "二维码尺寸不在规定范围(1-30毫米)"},
        {"QR 30 mm on a 30 mm label", [&](LabelConfig& c) { side(30)(c); qr(c).y = 0; }, ""},
        {"QR 25 mm on a 20 mm label", [&](LabelConfig& c) { c.height = 20; side(25)(c); }, "二维码尺寸超出标签大小"},
        {"QR past the right edge", [&](LabelConfig& c) { qr(c).x = 20.1; }, "二维码超出标签范围，请修改坐标"},
        {"QR up to the right edge", [&](LabelConfig& c) { qr(c).x = 20; }, ""},
        {"QR past the bottom", [&](LabelConfig& c) { qr(c).y = 11; }, "二维码超出标签范围，请修改坐标"},
        {"QR left of the label", [&](LabelConfig& c) { qr(c).x = -0.5; }, "二维码超出标签范围，请修改坐标"},
        {"QR far away", [&](LabelConfig& c) { qr(c).x = 1e300; }, "二维码超出标签范围，请修改坐标"},
        {"hidden QR of any size", [&](LabelConfig& c) { side(100000)(c); qr(c).bShow = 0; }, ""},
        {"QR slot holding a text", [&](LabelConfig& c) { qr(c).type = TIP_TYPE_TEXT; qr(c).width = 1e5; }, ""},
        {"shown line of 0.5 mm", [](LabelConfig& c) { c.components[TIP_SLOT_DATE]->font = 0.5; }, "字体大小不在规定范围(1-5毫米)"},
        {"shown line of 100 mm", [](LabelConfig& c) { c.AddComponent(TIP_TYPE_TEXT, 1, 1, 1, 0, 0, 100, "大", 0); },
         "字体大小不在规定范围(1-5毫米)"},
        {"hidden line of 100 mm", [](LabelConfig& c) { c.AddComponent(TIP_TYPE_TEXT, 0, 1, 1, 0, 0, 100, "大", 0); }, ""},
        {"three components", [](LabelConfig& c) { c.components.pop_back(); }, "标签配置缺少二维码、序列号、日期或流量卡号组件"},
    };
    for (const Case& c : cases) {
        LabelConfig layout;
        layout.SetBuiltInDefault();
        c.damage(layout);
        EXPECT_EQ(layout.CheckPrintable().reason, c.reason) << c.what;
        // ok must be true exactly when the reason is empty.
        EXPECT_EQ(layout.CheckPrintable().ok, *c.reason == '\0') << c.what;
        // The same from the layout's file: what is refused is refused when read back too.
        if (layout.components.size() >= 4) {
            LabelConfig read;
            ASSERT_TRUE(read.LoadFromBytes(layout.ToBytes())) << c.what;
            EXPECT_EQ(read.CheckPrintable().reason, c.reason) << c.what;
        }
    }
}
