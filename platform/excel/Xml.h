#pragma once
// A thin, bounded layer over expat for the parts of a workbook package. Internal to the layer.
//
// Documents are parsed from one contiguous buffer, so the offsets handed to the callbacks are
// byte offsets into that buffer: the parts that change are edited by splicing, and every byte
// the edit does not concern stays as it was. Names arrive split into namespace URI, local
// name and the prefix the document used. Document type declarations are refused (a package
// part never has one), which also shuts out entity expansion.

#include "outcome/Outcome.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace excel::xml {

struct Name {
    std::string_view ns;      // namespace URI, empty when none
    std::string_view local;
    std::string_view prefix;  // as written in the document, empty for the default namespace
};

// Attributes of one start tag, in expat's NULL-terminated name/value form.
class Attributes {
public:
    explicit Attributes(const char** pairs) : pairs_(pairs) {}
    // The value of the attribute with this namespace and local name, or nullptr.
    const char* Get(std::string_view ns, std::string_view local) const;
    const char* Get(std::string_view local) const { return Get({}, local); }

private:
    const char** pairs_;
};

// One element's tag as it sits in the buffer.
struct Tag {
    std::size_t offset = 0;  // of its '<'
    std::size_t length = 0;  // of the tag text; 0 for the end of an empty-element tag "<x/>"
};

class Handler {
public:
    virtual ~Handler() = default;
    virtual void StartElement(const Name& name, const Attributes& attributes, const Tag& tag) = 0;
    virtual void EndElement(const Name& name, const Tag& tag) = 0;
    // A handler that finds the document unusable says why; parsing stops there.
    void Fail(std::string message) { if (error.empty()) error = std::move(message); }
    std::string error;
};

// Parses a whole UTF-8 document. Fails with why the document is not usable (not well-formed,
// not UTF-8, a document type declaration, or the handler's own reason).
kestrel::Outcome Parse(std::string_view document, Handler& handler);

// Text escaped for element content or a double-quoted attribute value.
std::string Escape(std::string_view text);

// True for the namespaces of the spreadsheet vocabulary (transitional and strict).
bool IsSpreadsheetNs(std::string_view ns);
bool IsRelationshipNs(std::string_view ns);

// "prefix:" or "" for writing new elements in the document's own style.
std::string QualifiedPrefix(const Name& name);

}  // namespace excel::xml
