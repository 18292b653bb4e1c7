/*
 * Parses a camera's answer with Expat into an XmlElement tree and offers lookups on that tree.
 * ParseXml wires a Builder to Expat's callbacks. OnStart appends each element under the innermost
 * open one, OnText gathers its character data, and OnNsStart records prefix declarations that the
 * next OnStart claims. OnEnd resolves prefixed text and then drops that element's declarations. A
 * callback that meets a limit, a DTD or an entity declaration records a reason and stops the
 * parser; element and text callbacks then do nothing, and ParseXml returns that reason ahead of
 * Expat's own error.
 */
#include "onvif/Xml.h"

#include <expat.h>

#include <memory>
#include <utility>

namespace kestrel::onvif {

namespace {

// Expat joins a namespace URI and a local name with this character; it cannot occur in a URI
// that a well-formed document declares.
constexpr char kSeparator = '\x01';

struct ParserDeleter {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ParserHandle = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

// With a namespace, Expat hands over "uri\x01local", which splits into ns = uri and local =
// "local"; a name without the separator, such as an unprefixed attribute, gets an empty ns.
void SplitName(const XML_Char* full, std::string& ns, std::string& local)
{
    std::string_view s(full);
    auto cut = s.find(kSeparator);
    if (cut == std::string_view::npos) {
        ns.clear();
        local.assign(s);
    } else {
        ns.assign(s.substr(0, cut));
        local.assign(s.substr(cut + 1));
    }
}

struct Builder {
    XML_Parser parser = nullptr;
    const XmlLimits* limits = nullptr;
    XmlElement root;
    bool haveRoot = false;
    // Only the innermost element's children vector grows, so pointers to its ancestors stay valid;
    // root lives inside the Builder, which must not move while parsing.
    std::vector<XmlElement*> open;  // the chain of open elements, root first
    std::size_t elements = 0;
    std::string fault;
    // In-scope prefix declarations, innermost last; each element remembers how many it added.
    std::vector<std::pair<std::string, std::string>> scope;
    std::vector<std::size_t> scopeMarks;
    // Expat reports an element's namespace declarations before its start, so they are counted here
    // until OnStart moves the count onto scopeMarks.
    std::size_t pendingDecls = 0;

    // Only the first reason is kept; a stopped parse makes XML_Parse report an error, so ParseXml
    // must check fault before status.
    void Stop(std::string why)
    {
        if (fault.empty())
            fault = std::move(why);
        XML_StopParser(parser, XML_FALSE);
    }

    // Searched innermost first, so a redeclared prefix shadows the outer one; the default
    // namespace is stored under "".
    std::string Resolve(std::string_view prefix) const
    {
        for (auto it = scope.rbegin(); it != scope.rend(); ++it)
            if (it->first == prefix)
                return it->second;
        return {};
    }
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attrs)
{
    auto* b = static_cast<Builder*>(data);
    if (!b->fault.empty())
        return;
    // Counted before the check: with maxElements 20000, the 20001st element stops the parse.
    if (++b->elements > b->limits->maxElements) {
        b->Stop("XML 元素过多（超过 " + std::to_string(b->limits->maxElements) + " 个）");
        return;
    }
    // open.size() is the new element's depth counted from 0, so with maxDepth 64 at most 64 levels
    // are accepted.
    if (static_cast<int>(b->open.size()) >= b->limits->maxDepth) {
        b->Stop("XML 嵌套过深（超过 " + std::to_string(b->limits->maxDepth) + " 层）");
        return;
    }
    XmlElement* e;
    if (b->open.empty()) {
        e = &b->root;
        b->haveRoot = true;
    } else {
        e = &b->open.back()->children.emplace_back();
    }
    SplitName(name, e->ns, e->name);
    // Expat passes attributes as a null-terminated list of name, value pairs.
    for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) {
        XmlAttribute a;
        SplitName(attrs[i], a.ns, a.name);
        a.value = attrs[i + 1];
        e->attributes.push_back(std::move(a));
    }
    b->open.push_back(e);
    b->scopeMarks.push_back(b->pendingDecls);
    b->pendingDecls = 0;
}

void XMLCALL OnEnd(void* data, const XML_Char*)
{
    auto* b = static_cast<Builder*>(data);
    if (!b->fault.empty() || b->open.empty())
        return;
    XmlElement* e = b->open.back();
    // A prefixed name as text (fault codes) is resolved while its scope is still known.
    auto colon = e->text.find(':');
    // Only a leaf's text can be a qualified name; an element with children keeps its text as is.
    if (colon != std::string::npos && e->children.empty()) {
        auto first = e->text.find_first_not_of(" \t\r\n");
        auto last = e->text.find_last_not_of(" \t\r\n");
        // Requires a non-empty prefix and at least one character after the colon. For "
        // ter:NotAuthorized\n": first 2, colon 5, prefix "ter", textLocal "NotAuthorized"; an
        // undeclared prefix leaves both fields empty.
        if (first != std::string::npos && first < colon && colon < last) {
            std::string prefix = e->text.substr(first, colon - first);
            std::string uri = b->Resolve(prefix);
            if (!uri.empty()) {
                e->textNs = std::move(uri);
                e->textLocal = e->text.substr(colon + 1, last - colon);
            }
        }
    }
    b->open.pop_back();
    // The element's own declarations are dropped only after its text was resolved against them.
    std::size_t added = b->scopeMarks.back();
    b->scopeMarks.pop_back();
    b->scope.resize(b->scope.size() - added);
}

void XMLCALL OnText(void* data, const XML_Char* s, int len)
{
    auto* b = static_cast<Builder*>(data);
    // Character data may arrive in several pieces, and text around child elements is joined into
    // one string.
    if (b->fault.empty() && !b->open.empty())
        b->open.back()->text.append(s, static_cast<std::size_t>(len));
}

void XMLCALL OnNsStart(void* data, const XML_Char* prefix, const XML_Char* uri)
{
    auto* b = static_cast<Builder*>(data);
    b->scope.emplace_back(prefix ? prefix : "", uri ? uri : "");
    ++b->pendingDecls;
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<Builder*>(data)->Stop("XML 含有文档类型声明，已拒绝（DTD）");
}

void XMLCALL OnEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
    const XML_Char*, const XML_Char*, const XML_Char*)
{
    static_cast<Builder*>(data)->Stop("XML 含有实体声明，已拒绝（ENTITY）");
}

}  // namespace

Result<XmlElement> ParseXml(std::string_view document, const XmlLimits& limits)
{
    // Checked before a parser exists, which also keeps the int cast below in range.
    if (document.size() > limits.maxBytes)
        return Result<XmlElement>::Fail("XML 过长（超过 " + std::to_string(limits.maxBytes) + " 字节）");
    ParserHandle parser(XML_ParserCreateNS(nullptr, kSeparator));
    if (!parser)
        return Result<XmlElement>::Fail("无法创建 XML 解析器（out of memory）");
    Builder b;
    b.parser = parser.get();
    b.limits = &limits;
    XML_SetUserData(parser.get(), &b);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser.get(), OnText);
    XML_SetStartNamespaceDeclHandler(parser.get(), OnNsStart);
    XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
    XML_SetEntityDeclHandler(parser.get(), OnEntity);
    // No external entity is ever loaded.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // Expat takes an int length; the size limit keeps the document far below it.
    XML_Status status = XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE);
    if (!b.fault.empty())
        return Result<XmlElement>::Fail(b.fault);
    if (status != XML_STATUS_OK) {
        return Result<XmlElement>::Fail("XML 格式错误：第 " +
            std::to_string(XML_GetCurrentLineNumber(parser.get())) + " 行（" +
            XML_ErrorString(XML_GetErrorCode(parser.get())) + "）");
    }
    if (!b.haveRoot)
        return Result<XmlElement>::Fail("XML 没有根元素（no element found）");
    return std::move(b.root);
}

const XmlElement* XmlElement::Child(std::string_view uri, std::string_view local) const
{
    for (const auto& c : children)
        if (c.Is(uri, local))
            return &c;
    return nullptr;
}

// Children are pushed in reverse so the first child is popped first, giving document order; the
// starting element itself never matches.
const XmlElement* XmlElement::Find(std::string_view uri, std::string_view local) const
{
    // Iterative, so that the search depth never depends on the stack.
    std::vector<const XmlElement*> todo{this};
    while (!todo.empty()) {
        const XmlElement* e = todo.back();
        todo.pop_back();
        if (e != this && e->Is(uri, local))
            return e;
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
            todo.push_back(&*it);
    }
    return nullptr;
}

std::vector<const XmlElement*> XmlElement::Children(std::string_view uri, std::string_view local) const
{
    std::vector<const XmlElement*> out;
    for (const auto& c : children)
        if (c.Is(uri, local))
            out.push_back(&c);
    return out;
}

std::string XmlElement::Attribute(std::string_view uri, std::string_view local) const
{
    for (const auto& a : attributes)
        if (a.ns == uri && a.name == local)
            return a.value;
    return {};
}

// Each step takes the first matching child; an empty path returns this element's own text.
std::string XmlElement::TextAt(std::initializer_list<std::pair<std::string_view, std::string_view>> path) const
{
    const XmlElement* e = this;
    for (const auto& [uri, local] : path) {
        e = e->Child(uri, local);
        if (!e)
            return {};
    }
    return e->text;
}

// All five XML special characters are replaced, so the result fits both element text and quoted
// attribute values.
std::string XmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace kestrel::onvif
