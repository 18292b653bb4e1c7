#include "win/CodePage.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePage, ChineseRoundTripsThroughGbk)
{
    const std::string utf8 = "序列号:EF00000000A78514 流量卡号:";
    const std::string gbk = win::Utf8ToGbk(utf8);
    EXPECT_EQ(win::Utf8ToGbk("中文"), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(win::GbkToUtf8(gbk), utf8);
    for (const char* name : {"gb2312", "GBK", "Gb18030"})
        EXPECT_EQ(win::ToUtf8(gbk, name), utf8) << name;
}

TEST(CodePage, CharactersOutsideGbkSurviveInGb18030Form)
{
    // U+3400 (CJK extension A) and U+1F600 (an emoji) have only four-byte GB18030 forms.
    const std::string utf8 = "\xE3\x90\x80 \xF0\x9F\x98\x80";
    const std::string bytes = win::Utf8ToGbk(utf8);
    EXPECT_EQ(bytes, std::string("\x81\x39\xEE\x39 \x94\x39\xFC\x36", 9));
    EXPECT_EQ(win::ToUtf8(bytes, "gb2312"), utf8);
}

TEST(CodePage, InvalidInputBecomesReplacementCharacters)
{
    const std::string fffd = "\xEF\xBF\xBD";
    // UTF-8 declared: stray continuation, overlong slash, surrogate, truncated tail.
    EXPECT_EQ(win::ToUtf8("a\x80z", "UTF-8"), "a" + fffd + "z");
    EXPECT_EQ(win::ToUtf8("\xC0\xAF", "utf8"), fffd + fffd);
    EXPECT_EQ(win::ToUtf8("\xED\xA0\x80", "utf-8"), fffd + fffd + fffd);
    EXPECT_EQ(win::ToUtf8("ok\xE4\xB8", "utf-8"), "ok" + fffd);  // one for the cut-short character
    EXPECT_TRUE(win::IsValidUtf8("中文 ok"));
    EXPECT_FALSE(win::IsValidUtf8("\xF5\x80\x80\x80"));
    // GBK bytes that form no character, and a lead byte cut off at the end.
    const std::string decoded = win::GbkToUtf8("\xD6\xD0\xFF\xD6");
    EXPECT_EQ(decoded.substr(0, 3), "中");
    EXPECT_TRUE(win::IsValidUtf8(decoded));
    EXPECT_NE(decoded.find(fffd), std::string::npos);
    // Invalid UTF-8 written to the code page still decodes.
    EXPECT_EQ(win::GbkToUtf8(win::Utf8ToGbk("x\xFFy")), "x" + fffd + "y");
    EXPECT_EQ(win::ToUtf8("abc", "latin1"), std::nullopt);
}

TEST(CodePage, CutsNeverSplitACharacter)
{
    struct Case {
        std::string text;
        size_t max;
        std::string expected;
    };
    const std::string zhong = "中", wen = "文", smile = "\xF0\x9F\x98\x80";
    const Case utf8Cases[] = {
        {"abc", 5, "abc"},        {"abc", 2, "ab"},
        {"a" + zhong, 1, "a"},    {"a" + zhong, 2, "a"},   {"a" + zhong, 3, "a"},
        {"a" + zhong, 4, "a" + zhong},
        {zhong + wen, 5, zhong},  {zhong, 0, ""},          {zhong, 2, ""},
        {"a" + smile + "b", 4, "a"}, {"a" + smile + "b", 5, "a" + smile},
    };
    for (const Case& c : utf8Cases)
        EXPECT_EQ(win::CutUtf8(c.text, c.max), c.expected) << c.text << " / " << c.max;

    const std::string gZhong = "\xD6\xD0", gFour = "\x81\x39\xEE\x39";
    const Case gbkCases[] = {
        {"a" + gZhong, 2, "a"},
        {"a" + gZhong, 3, "a" + gZhong},
        // 0xD6 0xD0 0xD6 0xD0: a cut after three bytes must not keep the lone lead byte.
        {gZhong + gZhong, 3, gZhong},
        // A trail byte equal to a lead byte (0xB0 0xA1 = 啊) followed by ASCII.
        {"\xB0\xA1" "x", 2, "\xB0\xA1"},
        {"a" + gFour + "b", 4, "a"},
        {"a" + gFour + "b", 5, "a" + gFour},
        {"abc", 2, "ab"},
    };
    for (const Case& c : gbkCases)
        EXPECT_EQ(win::CutGbk(c.text, c.max), c.expected) << c.max;
}

}  // namespace

TEST(SanitizeUtf8, ReplacesOnlyInvalidSequences)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"中文ok", "中文ok"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},             // 4-byte character kept
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                  // stray byte
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // overlong form
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xE4\xB8", "\xEF\xBF\xBD"},                         // cut short at the end
        {"\xE4\xB8z", "\xEF\xBF\xBDz"},                       // cut short before ASCII
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(win::SanitizeUtf8(c.in), c.out);
}

TEST(EscapeControls, LeavesNothingThatSteersATerminal)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain 中文 text\twith tab\nand line", "plain 中文 text\twith tab\nand line"},
        {"\x1b]0;title\x07\x1b[31mred", "\\x1B]0;title\\x07\\x1B[31mred"},
        {"over\rwrite\x7f", "over\\x0Dwrite\\x7F"},
        {"csi \xc2\x9b""2J and nel \xc2\x85 but \xc2\xa0 stays", "csi \\u009B2J and nel \\u0085 but \xc2\xa0 stays"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(win::EscapeControls(c.in), c.out) << c.in;
}

TEST(EscapeControls, ACellKeepsToOneLineAndReadsBackUnambiguously)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"two\nlines\tand tab", "two\\x0Alines\\x09and tab"},
        {"back\\slash \\x1B", "back\\\\slash \\\\x1B"},
        {"\x1b[2J \xc2\x9b", "\\x1B[2J \\u009B"},
        {"中文 \xc2\xa0 kept", "中文 \xc2\xa0 kept"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(win::EscapeControls(c.in, win::EscapeStyle::Cell), c.out) << c.in;
}
