// Bodies, answer judging, UTF-8 cleaning and diagnostic masking: the pure parts of the client.
#include "cloud/HttpText.h"
#include "cloud/PartnerJson.h"

#include <gtest/gtest.h>

namespace {

TEST(ComposeJsonObject, KeepsOrderAndEscapesWhatJsonNeeds)
{
    // An empty value is still written out as "" rather than being dropped.
    EXPECT_EQ(ComposeJsonObject({{"id", "a@b"}, {"sn", "SN1"}, {"uuid", ""}, {"iccid", "8986"}}),
              R"({"id":"a@b","sn":"SN1","uuid":"","iccid":"8986"})");
    // Members stay in the given order even where sorting would move them.
    EXPECT_EQ(ComposeJsonObject({{"z", "1"}, {"a", "2"}}), R"({"z":"1","a":"2"})");
    EXPECT_EQ(ComposeJsonObject({{"accountName", "a\"b\\c"}}), R"({"accountName":"a\"b\\c"})");
    EXPECT_EQ(ComposeJsonObject({{"k", "tab\there\nline\x01"}}), R"({"k":"tab\there\nline\u0001"})");
    // A value ends at its first NUL byte, as a C string would.
    EXPECT_EQ(ComposeJsonObject({{"k", std::string("ab\0cd", 5)}}), R"({"k":"ab"})");
    // With no members the result is an empty object.
    EXPECT_EQ(ComposeJsonObject({}), "{}");
}

TEST(ComposeJsonObject, ComposedBodyJudgesBackToItsValues)
{
    // The round trip covers a quote, a backslash, non-ASCII text and DEL.
    const std::string tricky = "quote\" slash\\ 中文 \x7f";
    // A non-empty string counts as a true "success", as the truth table in TruthOfSuccess shows.
    const PartnerAnswer a = JudgePartnerAnswer(ComposeJsonObject({{"success", "x"}, {"message", tricky}}));
    EXPECT_TRUE(a.success);
    EXPECT_EQ(a.message, tricky);
}

TEST(JudgePartnerAnswer, TruthOfSuccess)
{
    // Truthiness follows the value: a nonzero number or a non-empty string, array or object is
    // true, while null, a missing member, a non-object top value, unparsable text and trailing
    // text are false.
    struct Case {
        const char* text;
        bool success;
    } cases[] = {
        {R"({"success":true})", true},
        {R"({"success":false})", false},
        {R"({"success":1})", true},
        {R"({"success":-3})", true},
        {R"({"success":0.5})", true},
        {R"({"success":0})", false},
        {R"({"success":0.0})", false},
        {R"({"success":"no"})", true},
        {R"({"success":""})", false},
        {R"({"success":[0]})", true},
        {R"({"success":[]})", false},
        {R"({"success":{"a":1}})", true},
        {R"({"success":{}})", false},
        {R"({"success":null})", false},
        {R"({})", false},
        {R"([{"success":true}])", false},   // top value not an object
        {R"("success")", false},
        {R"({"success":true)", false},      // does not parse
        {R"({"success":true} trailing)", false},
        {"", false},
        {"<html><body>502 Bad Gateway</body></html>", false},
    };
    // The failing input is printed beside any mismatch.
    for (const Case& c : cases)
        EXPECT_EQ(JudgePartnerAnswer(c.text).success, c.success) << c.text;
}

TEST(JudgePartnerAnswer, TextsReadEmptyUnlessStrings)
{
    // The token is read from "data" and the message from the top level.
    PartnerAnswer a = JudgePartnerAnswer(R"({"success":true,"data":{"accessToken":"tok"},"message":"ok"})");
    EXPECT_TRUE(a.success);
    EXPECT_EQ(a.accessToken, "tok");
    EXPECT_EQ(a.message, "ok");

    // A text field that is not a JSON string reads as empty rather than as its serialised form.
    a = JudgePartnerAnswer(R"({"success":true,"data":{"accessToken":12},"message":{"x":1}})");
    EXPECT_EQ(a.accessToken, "");
    EXPECT_EQ(a.message, "");
    a = JudgePartnerAnswer(R"({"success":true,"data":"accessToken"})");
    EXPECT_EQ(a.accessToken, "");
    // "data" must be an object; a token inside an array is not found.
    a = JudgePartnerAnswer(R"({"success":true,"data":[{"accessToken":"t"}]})");
    EXPECT_EQ(a.accessToken, "");
    a = JudgePartnerAnswer(R"({"success":false,"message":"\u8bbe\u5907\u4e0d\u5b58\u5728"})");
    EXPECT_EQ(a.message, "设备不存在");
}

TEST(JudgePartnerAnswer, NestingPastTheReaderLimitIsNotASuccess)
{
    // The reader gives up (by throwing) past 1000 levels; below that the answer reads normally.
    for (const int depth : {999, 1001, 100000}) {
        // Balanced brackets nested `depth` deep, placed as the value of "data".
        const std::string deep = std::string(depth, '[') + std::string(depth, ']');
        const PartnerAnswer a = JudgePartnerAnswer(R"({"success":true,"message":"m","data":)" + deep + "}");
        // At 999 levels the answer reads normally, while 1001 and 100000 discard the whole answer,
        // message included, not just "data".
        EXPECT_EQ(a.success, depth < 1000) << depth;
        EXPECT_EQ(a.message, depth < 1000 ? "m" : "") << depth;
    }
    // Five thousand unclosed braces are both too deep and unparsable, and still give only a
    // failure.
    EXPECT_FALSE(JudgePartnerAnswer(std::string(5000, '{')).success);
}

TEST(MaskSecrets, HidesSecretValuesOnly)
{
    // Secret member names match without regard to case, and only string values are masked. An
    // unterminated secret string is masked to its end, and text that is not JSON passes through
    // unchanged.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"success":true,"data":{"accessToken":"abc123"}})", R"({"success":true,"data":{"accessToken":"***"}})"},
        {R"({"data" : { "accessToken" : "a\"b" } })", R"({"data" : { "accessToken" : "***" } })"},
        {R"({"password":"p","clientSecret":"s","accountName":"n"})", R"({"password":"***","clientSecret":"***","accountName":"n"})"},
        {R"({"message":"accessToken","token":"t"})", R"({"message":"accessToken","token":"***"})"},
        {R"({"accessToken":null})", R"({"accessToken":null})"},
        {R"({"accessToken":"unterminated)", R"({"accessToken":"***")"},
        {"<html>502</html>", "<html>502</html>"},
        {"", ""},
        // Names as a JSON reader decodes them: escapes spell the same member.
        {R"({"data":{"access\u0054oken":"abc"}})", R"({"data":{"access\u0054oken":"***"}})"},
        {R"({"\u0070\u0061\u0073\u0073":"p","\u0050ASS":"q"})", R"({"\u0070\u0061\u0073\u0073":"***","\u0050ASS":"***"})"},
        {R"({"client\/Secret":"s","to\"ken":"t","tok\u00e9n":"u","tok\u006":"v"})",
         R"({"client\/Secret":"s","to\"ken":"t","tok\u00e9n":"u","tok\u006":"v"})"},
    };
    // Each output is compared byte for byte, with the input shown on failure.
    for (const Case& c : cases)
        EXPECT_EQ(MaskSecrets(c.in), c.out) << c.in;
}

} // namespace
