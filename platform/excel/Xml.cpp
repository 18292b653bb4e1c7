/*
 * Wraps expat so that one whole UTF-8 buffer is parsed in a single call, and each start and end
 * tag is forwarded to a Handler with its split name, its attributes and its byte span in that
 * buffer. Parse stores a Context holding the parser and the handler as expat's user data, so the
 * static callbacks can reach both. After every callback, a non-empty handler error stops the
 * parser. Document type declarations, and declarations that name an encoding other than UTF-8, are
 * refused through the same Fail path. The remaining functions help callers write new markup:
 * escaping, namespace tests and the prefix to reuse.
 */
#include "excel/Xml.h"

#include <expat.h>

#include <cstring>
#include <strings.h>
#include <memory>

namespace excel::xml {

namespace {

// Namespace URIs never hold control characters, so this cannot collide with a name.
constexpr char kSeparator = '\x01';

// Splits expat's "uri<sep>local<sep>prefix" triplet.
Name SplitName(const char* raw)
{
    // Example: "uri\x01c\x01x" gives ns "uri", local "c" and prefix "x". With no separator the
    // whole text is the local name and there is no namespace. With only one separator the element
    // is in a default namespace, so there is no prefix. The views point into raw and are valid
    // only while that string lives.
    std::string_view text(raw);
    Name name;
    const size_t first = text.find(kSeparator);
    if (first == std::string_view::npos) {
        name.local = text;
        return name;
    }
    name.ns = text.substr(0, first);
    const size_t second = text.find(kSeparator, first + 1);
    if (second == std::string_view::npos) {
        name.local = text.substr(first + 1);
    } else {
        name.local = text.substr(first + 1, second - first - 1);
        name.prefix = text.substr(second + 1);
    }
    return name;
}

// Lets unique_ptr free the parser on every return path of Parse, including the failures.
struct ParserDeleter {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

// Passed as expat's user data: the callbacks need the handler to report events and the parser to
// stop it.
struct Context {
    XML_Parser parser;
    Handler* handler;
};

// Parse hands expat the whole document in one call, so these byte indices are offsets from the
// start of that buffer.
Tag CurrentTag(XML_Parser parser)
{
    Tag tag;
    tag.offset = static_cast<size_t>(XML_GetCurrentByteIndex(parser));
    tag.length = static_cast<size_t>(XML_GetCurrentByteCount(parser));
    return tag;
}

// Fail keeps only the first message, so a reason recorded earlier is not overwritten. XML_FALSE
// makes the stop final rather than resumable.
void StopWith(Context& context, const char* message)
{
    context.handler->Fail(message);
    XML_StopParser(context.parser, XML_FALSE);
}

// The handler may call Fail while handling the tag; stopping at once keeps any later tag from
// reaching it.
void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes)
{
    auto& context = *static_cast<Context*>(data);
    context.handler->StartElement(SplitName(name), Attributes(attributes), CurrentTag(context.parser));
    if (!context.handler->error.empty())
        XML_StopParser(context.parser, XML_FALSE);
}

void XMLCALL OnEnd(void* data, const XML_Char* name)
{
    auto& context = *static_cast<Context*>(data);
    context.handler->EndElement(SplitName(name), CurrentTag(context.parser));
    if (!context.handler->error.empty())
        XML_StopParser(context.parser, XML_FALSE);
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    StopWith(*static_cast<Context*>(data), "含有文档类型声明");
}

// A declaration without an encoding is accepted. Only "utf-8" in any letter case passes; "UTF8" or
// "ISO-8859-1" is refused.
void XMLCALL OnDeclaration(void* data, const XML_Char*, const XML_Char* encoding, int)
{
    if (!encoding)
        return;
    const std::string_view name(encoding);
    if (name.size() == 5 && strncasecmp(encoding, "utf-8", 5) == 0)
        return;
    StopWith(*static_cast<Context*>(data), "不是 UTF-8 编码");
}

}  // namespace

// Walks the name/value pairs two at a time until a null name. Each name is split like element
// names, so an unprefixed attribute has an empty ns and matches Get(local).
const char* Attributes::Get(std::string_view ns, std::string_view local) const
{
    for (const char** pair = pairs_; pair && pair[0]; pair += 2) {
        const Name name = SplitName(pair[0]);
        if (name.ns == ns && name.local == local)
            return pair[1];
    }
    return nullptr;
}

kestrel::Outcome Parse(std::string_view document, Handler& handler)
{
    // XML_Parse takes its length as an int, so a larger buffer could not be passed whole.
    if (document.size() > static_cast<size_t>(INT32_MAX))
        return kestrel::Outcome::Fail("部件过大");
    // The encoding is fixed: a declaration naming another one is refused above.
    Parser parser(XML_ParserCreateNS("UTF-8", kSeparator));
    if (!parser)
        return kestrel::Outcome::Fail("内存不足");
    // Without triplets expat would drop the prefix, and QualifiedPrefix could not reproduce the
    // document's style.
    XML_SetReturnNSTriplet(parser.get(), 1);
    Context context{parser.get(), &handler};
    XML_SetUserData(parser.get(), &context);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
    XML_SetXmlDeclHandler(parser.get(), OnDeclaration);
    const XML_Status status =
        XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE);
    // Stopping the parser makes XML_Parse report an abort, so the handler's own reason is checked
    // first and takes precedence over expat's generic error.
    if (!handler.error.empty())
        return kestrel::Outcome::Fail(handler.error);
    if (status != XML_STATUS_OK) {
        return kestrel::Outcome::Fail(std::string("XML 格式错误(第 ") + std::to_string(XML_GetCurrentLineNumber(parser.get())) +
               " 行: " + XML_ErrorString(XML_GetErrorCode(parser.get())) + ")");
    }
    return {};
}

// Covers element content and double-quoted attribute values. The reserve is only a lower bound,
// since escapes lengthen the text.
std::string Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Accepts both the transitional and the strict namespace URI.
bool IsSpreadsheetNs(std::string_view ns)
{
    return ns == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
           ns == "http://purl.oclc.org/ooxml/spreadsheetml/main";
}

bool IsRelationshipNs(std::string_view ns)
{
    return ns == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
           ns == "http://purl.oclc.org/ooxml/officeDocument/relationships";
}

// Example: a name written as "x:c" gives "x:", so new elements match the document.
std::string QualifiedPrefix(const Name& name)
{
    return name.prefix.empty() ? std::string() : std::string(name.prefix) + ":";
}

}  // namespace excel::xml
