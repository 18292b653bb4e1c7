#pragma once

// A small namespace-aware XML tree for the answers of cameras. Elements are named by their
// namespace URI and local name, never by the prefix the device happened to write.
// Documents with a DTD or entity declarations are refused, as are documents deeper or larger
// than the limits: the text comes from a device on the network.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outcome/Outcome.h"

namespace kestrel::onvif {

struct XmlLimits {
    std::size_t maxBytes = 1 << 20;  // the whole document
    int maxDepth = 64;               // nesting of elements
    std::size_t maxElements = 20000;
};

struct XmlAttribute {
    std::string ns;  // empty for an unprefixed attribute
    std::string name;
    std::string value;
};

struct XmlElement {
    std::string ns;    // namespace URI, empty when none is in scope
    std::string name;  // local name
    std::vector<XmlAttribute> attributes;
    std::string text;  // character data directly inside this element, concatenated
    // When text is a prefixed name ("ter:NotAuthorized"), its prefix resolved in this
    // element's scope; both empty otherwise.
    std::string textNs;
    std::string textLocal;
    std::vector<XmlElement> children;

    bool Is(std::string_view uri, std::string_view local) const { return ns == uri && name == local; }
    // The first child with that name, or nullptr.
    const XmlElement* Child(std::string_view uri, std::string_view local) const;
    // The first element with that name at any depth below this one (depth first), or nullptr.
    const XmlElement* Find(std::string_view uri, std::string_view local) const;
    // Every child with that name, in document order.
    std::vector<const XmlElement*> Children(std::string_view uri, std::string_view local) const;
    // The value of an attribute (unprefixed when uri is empty), or an empty text.
    std::string Attribute(std::string_view uri, std::string_view local) const;
    // Text of a child chain, e.g. ChildText({{tt, "Date"}, {tt, "Year"}}); empty when absent.
    std::string TextAt(std::initializer_list<std::pair<std::string_view, std::string_view>> path) const;
};

// Parses a whole document into its root element.
Result<XmlElement> ParseXml(std::string_view document, const XmlLimits& limits = {});

// "<", "&", quotes escaped for element text and attribute values written by us.
std::string XmlEscape(std::string_view text);

}  // namespace kestrel::onvif
