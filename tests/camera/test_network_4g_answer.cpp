/*
 * Exercises ParseNetwork4GAnswer, which reads a camera's XML status text, reports whether its
 * first element is a Network4GStatus element, another element or none, and fills the info fields
 * from that element's attributes. The text fields tested here keep at most 31 bytes and are cut
 * only between whole UTF-8 characters, as CopyTextCut does. Invalid UTF-8 is repaired with U+FFFD
 * replacement characters, ICCIDs with two prefixes are shortened to 19 characters, and integers
 * are read like atoi but clamped to the int32 range. A fuzz corpus is replayed against the reader.
 */
#include "camera/Network4GAnswer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <cstring>
#include <string>

namespace {

// Wraps attributes in a self-closing element, so Answer("ICCID=\"1\"") gives <Network4GStatus
// ICCID="1"/>.
std::string Answer(const std::string& attrs, const std::string& name = "Network4GStatus")
{
    return "<" + name + " " + attrs + "/>";
}

TEST(Network4GAnswer, FullAnswerFillsEveryMember)
{
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- status -->\n"
        "<Network4GStatus Manufacturer=\"Quectel\" Model=\"EC200\" IMEI=\"861234567890123\""
        " IMSI=\"460001234567890\" WorkMode=\"LTE\" Operator=\"中国移动\" ICCID=\"89860012345678901234\""
        " MSISDN=\"13800000000\" nSvrStatus=\"1\" nDialStatus=\"2\" nSimStatus=\"-3\" nSignalLevel=\"4\"/>";
    Net4GAnswer a = ParseNetwork4GAnswer(text.c_str());
    ASSERT_EQ(a.kind, Net4GAnswerKind::Network4G);
    EXPECT_STREQ(a.info.Manufacturer, "Quectel");
    EXPECT_STREQ(a.info.Model, "EC200");
    EXPECT_STREQ(a.info.IMEI, "861234567890123");
    EXPECT_STREQ(a.info.IMSI, "460001234567890");
    EXPECT_STREQ(a.info.WorkMode, "LTE");
    EXPECT_STREQ(a.info.Operator, "中国移动");
    EXPECT_STREQ(a.info.ICCID, "89860012345678901234");
    EXPECT_STREQ(a.info.MSISDN, "13800000000");
    EXPECT_EQ(a.info.nSvrStatus, 1);
    EXPECT_EQ(a.info.nDialStatus, 2);
    EXPECT_EQ(a.info.nSimStatus, -3);
    EXPECT_EQ(a.info.nSignalLevel, 4);
}

TEST(Network4GAnswer, Kinds)
{
    struct Case {
        const char* text;
        Net4GAnswerKind kind;
    };
    // Only the first element decides, and it must be complete: text cut inside it, or an element
    // whose child is never closed, counts as no element, while anything after a finished first
    // element, even a cut comment or plain text, is ignored. Names match exactly and
    // case-sensitively.
    const Case cases[] = {
        {"", Net4GAnswerKind::NoElement},
        {"   ", Net4GAnswerKind::NoElement},
        {"just text", Net4GAnswerKind::NoElement},
        {"<?xml version=\"1.0\"?>", Net4GAnswerKind::NoElement},
        {"<!-- only a comment -->", Net4GAnswerKind::NoElement},
        {"<Network4GStatus ICCID=\"8986", Net4GAnswerKind::NoElement},            // cut short
        {"<Network4GStatus ICCID=\"1\"><a></Network4GStatus>", Net4GAnswerKind::NoElement},
        {"<NetworkStatus ICCID=\"1\"/>", Net4GAnswerKind::OtherKind},
        {"<network4gstatus ICCID=\"1\"/>", Net4GAnswerKind::OtherKind},           // exact name only
        {"<Network4GStatusX/>", Net4GAnswerKind::OtherKind},
        {"<Other/><Network4GStatus ICCID=\"1\"/>", Net4GAnswerKind::OtherKind},    // first element counts
        {"<Network4GStatus/>", Net4GAnswerKind::Network4G},
        {"<Network4GStatus ICCID=\"1\"/>\n<!-- cut short", Net4GAnswerKind::Network4G},  // whole element first
        {"<Other/>\n<!-- cut short", Net4GAnswerKind::OtherKind},
        {"<Network4GStatus ICCID=\"1\"/>trailing text", Net4GAnswerKind::Network4G},
        {"<?xml version=\"1.0\"?><Network4GStatus ICCID=\"1\"></Network4GStatus>", Net4GAnswerKind::Network4G},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseNetwork4GAnswer(c.text).kind, c.kind);
    }
    // A null pointer is accepted and reads as no element.
    EXPECT_EQ(ParseNetwork4GAnswer(nullptr).kind, Net4GAnswerKind::NoElement);
}

TEST(Network4GAnswer, IccidCutRule)
{
    struct Case {
        const char* iccid;
        const char* stored;
    };
    const Case cases[] = {
        {"89860312345678901234", "8986031234567890123"},   // 20 digits, 898603: 19 remain
        {"89861112345678901234", "8986111234567890123"},   // 898611
        {"8986031234567890123", "8986031234567890123"},    // already 19
        {"89860212345678901234", "89860212345678901234"},  // other prefix stays whole
        {"89014103211118510720", "89014103211118510720"},
        {"89860", "89860"},                                 // shorter than the prefix
        {"898603", "898603"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iccid);
        Net4GAnswer a = ParseNetwork4GAnswer(Answer(std::string("ICCID=\"") + c.iccid + "\"").c_str());
        ASSERT_EQ(a.kind, Net4GAnswerKind::Network4G);
        EXPECT_STREQ(a.info.ICCID, c.stored);
    }
}

TEST(Network4GAnswer, IntegersReadTheAtoiWay)
{
    struct Case {
        const char* attr;    // nullptr: attribute missing
        int32_t value;
    };
    // Missing or non-numeric values give 0, leading blanks and a sign are accepted, reading stops
    // at the first non-digit, and values beyond the int32 range clamp to INT32_MAX or INT32_MIN.
    const Case cases[] = {
        {nullptr, 0}, {"", 0}, {"3abc", 3}, {"abc", 0}, {" 7", 7}, {"-12", -12}, {"+5", 5},
        {"99999999999999999999", INT32_MAX}, {"-99999999999999999999", INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attr ? c.attr : "(missing)");
        std::string attrs = c.attr ? std::string("nSignalLevel=\"") + c.attr + "\"" : "";
        Net4GAnswer a = ParseNetwork4GAnswer(Answer(attrs).c_str());
        ASSERT_EQ(a.kind, Net4GAnswerKind::Network4G);
        EXPECT_EQ(a.info.nSignalLevel, c.value);
        // nSvrStatus is never given here, so it must stay 0 whatever nSignalLevel holds.
        EXPECT_EQ(a.info.nSvrStatus, 0);
    }
}

TEST(Network4GAnswer, LongTextsCutOnCharacterBoundary)
{
    // 31 ASCII bytes fit; a 32nd is cut.
    std::string ascii(40, 'A');
    // "中" is 3 bytes: 10 of them fill 30 bytes, the 11th would end at byte 33.
    std::string han;
    for (int i = 0; i < 12; ++i)
        han += "中";
    // 30 ASCII bytes then a 2-byte character that would end at byte 32.
    std::string mixed = std::string(30, 'b') + "é";
    std::string text = Answer("Manufacturer=\"" + ascii + "\" Operator=\"" + han + "\" Model=\"" + mixed +
                              "\" ICCID=\"8986031234567890123456789012345678\"");
    Net4GAnswer a = ParseNetwork4GAnswer(text.c_str());
    ASSERT_EQ(a.kind, Net4GAnswerKind::Network4G);
    EXPECT_EQ(std::string(a.info.Manufacturer), std::string(31, 'A'));
    EXPECT_EQ(std::string(a.info.Operator), han.substr(0, 30));
    EXPECT_EQ(std::string(a.info.Model), std::string(30, 'b'));
    // The 34-digit ICCID starts with 898603, so the cut rule leaves its first 19 characters.
    EXPECT_STREQ(a.info.ICCID, "8986031234567890123");
}

TEST(Network4GAnswer, CopyTextCutBounds)
{
    // A 4-byte buffer holds 3 bytes and the terminator: abcdef becomes abc, and a followed by the
    // 3-byte 中 would need 4 bytes, so only a is kept.
    char small[4];
    CopyTextCut(small, sizeof small, "abcdef");
    EXPECT_STREQ(small, "ab" "c");
    CopyTextCut(small, sizeof small, "a\xE4\xB8\xAD");   // "a中": the character does not fit whole
    EXPECT_STREQ(small, "a");
    CopyTextCut(small, sizeof small, nullptr);
    EXPECT_STREQ(small, "");
    // With room for the terminator only, the buffer ends up empty whatever the source.
    char one[1] = {'x'};
    CopyTextCut(one, sizeof one, "abc");
    EXPECT_EQ(one[0], '\0');
}

} // namespace

namespace {

// The fuzzer's seeds include inputs that once made the XML reader run past the end of
// the text; under AddressSanitizer this replays them on every test run.
TEST(Network4GAnswer, FuzzSeedsParseSafely)
{
    // The corpus is found in the source tree through KESTREL_SOURCE_DIR; without it the test is
    // skipped rather than failed.
    const char* src = std::getenv("KESTREL_SOURCE_DIR");
    if (!src)
        GTEST_SKIP() << "KESTREL_SOURCE_DIR not set";
    std::filesystem::path dir = std::filesystem::path(src) / "fuzz/corpus/fuzz_net4g";
    int n = 0;
    // A missing corpus directory makes directory_iterator throw and fails the test; an empty one
    // fails the count check below.
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(f.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Exact-size heap copy so a read past the terminator is caught.
        std::unique_ptr<char[]> buf(new char[text.size() + 1]);
        std::memcpy(buf.get(), text.c_str(), text.size() + 1);
        // Only that the call completes matters; the result is not checked.
        ParseNetwork4GAnswer(buf.get());
        ++n;
    }
    EXPECT_GT(n, 0);
}

} // namespace

TEST(Network4GAnswer, InvalidUtf8BecomesOneReplacementPerBadRun)
{
    // The camera's bytes reach the record repaired, so the report, the label and the export
    // all see the same valid text.
    const std::string bad = "A@\xC3\x28";
    // The literal is split after \xFE so that 0312 is not read as more hex digits of that escape.
    // Model gets 29 bytes and a 3-byte character cut after two of its bytes; a 3-byte replacement
    // there would end at byte 32, past the 31 that fit.
    std::string text = Answer("ICCID=\"8986\xFF\xFE" "0312\" Operator=\"" + bad + "\" Model=\"" +
                              std::string(29, 'm') + "\xE4\xB8\" IMEI=\"\xE4\xB8\xAD\"");
    Net4GAnswer a = ParseNetwork4GAnswer(text.c_str());
    ASSERT_EQ(a.kind, Net4GAnswerKind::Network4G);
    // Neither \xFF nor \xFE can start a sequence, so each becomes its own three-byte replacement.
    EXPECT_STREQ(a.info.ICCID, "8986\xEF\xBF\xBD\xEF\xBF\xBD" "0312");
    // \xC3 opens a two-byte sequence but ( is no continuation byte, so \xC3 alone is replaced and
    // ( is kept.
    EXPECT_STREQ(a.info.Operator, "A@\xEF\xBF\xBD(");
    // A replacement that would not fit whole is left out.
    EXPECT_EQ(std::string(a.info.Model), std::string(29, 'm'));
    EXPECT_STREQ(a.info.IMEI, "\xE4\xB8\xAD");
}
