/*
 * Builds partner request bodies and judges partner answers with the JsonCpp library.
 * ComposeJsonObject writes the members in the order given, each name and value quoted by the
 * library. A PartnerAnswerReader builds one strict char reader and Judge parses each text with it.
 * A parse that fails or throws, or a top value that is not an object, leaves an empty object, so
 * the helpers Truth, Member and Text then yield false and empty strings. JudgePartnerAnswer makes
 * a throwaway reader for a single answer.
 */
#include "cloud/PartnerJson.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <exception>
#include <memory>

std::string ComposeJsonObject(const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string out = "{";
    // Puts commas between members only: [("a","1"),("b","2")] gives {"a":"1","b":"2"}, and an
    // empty list gives {}.
    bool first = true;
    for (const auto& [name, value] : members) {
        if (!first)
            out += ',';
        first = false;
        // Passing c_str() cuts the name at a NUL byte as well as the value.
        out += Json::valueToQuotedString(name.c_str());
        out += ':';
        out += Json::valueToQuotedString(value.c_str());
    }
    out += '}';
    return out;
}

namespace {

bool Truth(const Json::Value& v)
{
    switch (v.type()) {
    case Json::booleanValue:
        return v.asBool();
    case Json::intValue:
        return v.asLargestInt() != 0;
    case Json::uintValue:
        return v.asLargestUInt() != 0;
    case Json::realValue:
        return v.asDouble() != 0.0;
    case Json::stringValue: {
        const char* b = nullptr;
        const char* e = nullptr;
        // A string is true when it holds at least one byte, so the strings "0" and "false" both
        // count as true.
        return v.getString(&b, &e) && e != b;
    }
    case Json::arrayValue:
    case Json::objectValue:
        return !v.empty();
    case Json::nullValue:
        break;
    }
    return false;
}

const Json::Value* Member(const Json::Value& object, std::string_view name)
{
    // Checking for an object first lets Judge ask this of a data member of any type: a string,
    // array or number simply has no members here.
    if (!object.isObject())
        return nullptr;
    return object.find(name.data(), name.data() + name.size());
}

std::string Text(const Json::Value& object, std::string_view name)
{
    const Json::Value* v = Member(object, name);
    if (!v || !v->isString())
        return {};
    const char* b = nullptr;
    const char* e = nullptr;
    if (!v->getString(&b, &e))
        return {};
    return std::string(b, e);
}

} // namespace

PartnerAnswerReader::PartnerAnswerReader()
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowComments"] = false;
    // With failIfExtra, text after the top value, as in "{}{}", makes the parse fail, and the
    // answer then counts as an empty object.
    builder["failIfExtra"] = true;
    reader_.reset(builder.newCharReader());
}

PartnerAnswerReader::~PartnerAnswerReader() = default;

PartnerAnswer JudgePartnerAnswer(std::string_view text)
{
    return PartnerAnswerReader().Judge(text);
}

PartnerAnswer PartnerAnswerReader::Judge(std::string_view text)
{
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        // The reader throws on input it refuses to follow, such as nesting past its stack limit.
        parsed = reader_->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const std::exception&) {
        parsed = false;
    }
    // An empty object leaves success false and message and accessToken empty.
    if (!parsed || !root.isObject())
        root = Json::Value(Json::objectValue);

    PartnerAnswer answer;
    if (const Json::Value* s = Member(root, "success"))
        answer.success = Truth(*s);
    answer.message = Text(root, "message");
    if (const Json::Value* data = Member(root, "data"))
        answer.accessToken = Text(*data, "accessToken");
    return answer;
}
