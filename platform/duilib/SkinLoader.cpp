/*
 * Turns skin XML into a tree of controls. ParseSkin parses the text with TinyXML, requires a
 * <Window> root, reads that root's attributes into SkinWindowInfo, and then builds each child
 * element with Build. Build makes a control through CreateControl, passes every attribute to the
 * control's SetAttribute, and recurses into child elements only when the control is a container.
 * Several top-level controls are wrapped in one vertical layout. LoadSkinFile reads a whole file,
 * hands it to ParseSkin and prefixes any failure with the path.
 */
#include "duilib/SkinLoader.h"

#include "duilib/UIList.h"

#include <tinyxml.h>

#include <fstream>
#include <sstream>

namespace duilib {

namespace {

// Elements at this depth are still built, but their children are dropped, which bounds the
// recursion on deeply nested input.
constexpr int kMaxDepth = 64;

void ApplyAttributes(const TiXmlElement* element, CControlUI& control)
{
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
        control.SetAttribute(a->Name(), a->Value());
}

// An unknown element yields nullptr, and CContainerUI::Add ignores null, so the element and its
// whole subtree vanish.
std::unique_ptr<CControlUI> Build(const TiXmlElement* element, int depth)
{
    std::unique_ptr<CControlUI> control = CreateControl(element->ValueStr());
    if (!control)
        return nullptr;
    // Attributes are applied before the control is added to its parent, so Add already sees a
    // fixed width or height when it picks the stretch factor.
    ApplyAttributes(element, *control);
    // Child elements of a non-container element are ignored.
    if (auto* container = dynamic_cast<CContainerUI*>(control.get())) {
        if (depth < kMaxDepth) {
            for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
                container->Add(Build(child, depth + 1));
        }
    }
    return control;
}

}  // namespace

std::unique_ptr<CControlUI> CreateControl(const std::string& element)
{
    if (element == "VerticalLayout" || element == "Container")
        return std::make_unique<CVerticalLayoutUI>();
    if (element == "HorizontalLayout")
        return std::make_unique<CHorizontalLayoutUI>();
    if (element == "Control")
        return std::make_unique<CControlUI>();
    if (element == "Label")
        return std::make_unique<CLabelUI>();
    if (element == "Text")
        return std::make_unique<CTextUI>();
    if (element == "Button")
        return std::make_unique<CButtonUI>();
    if (element == "Edit")
        return std::make_unique<CEditUI>();
    if (element == "ListEx" || element == "List")
        return std::make_unique<CListExUI>();
    return nullptr;
}

kestrel::Result<std::unique_ptr<CControlUI>> ParseSkin(const std::string& xml, SkinWindowInfo& info)
{
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error())
        return kestrel::Outcome::Fail(std::string("skin is not well-formed XML: ") + doc.ErrorDesc());
    const TiXmlElement* window = doc.RootElement();
    if (!window || window->ValueStr() != "Window")
        return kestrel::Outcome::Fail("skin has no <Window> root element");
    // Resetting first keeps values from an earlier parse from surviving; attributes that are
    // absent keep the struct defaults.
    info = {};
    for (const TiXmlAttribute* a = window->FirstAttribute(); a; a = a->Next()) {
        const std::string name = a->Name();
        const std::string value = a->Value();
        if (name == "size") {
            // "800,600" gives 800x600. "800" has no comma, so h is empty and size stays unset.
            // "0,600" fails the positivity check.
            const size_t comma = value.find(',');
            auto w = ParseInt(value.substr(0, comma));
            auto h = comma == std::string::npos ? std::nullopt : ParseInt(value.substr(comma + 1));
            if (w && h && *w > 0 && *h > 0)
                info.size = QSize(*w, *h);
        } else if (name == "bkcolor") {
            // An unparsable colour becomes 0, which the struct treats as unset.
            info.bkColor = ParseColor(value).value_or(0);
        } else if (name == "textcolor") {
            info.textColor = ParseColor(value).value_or(0);
        } else if (name == "font") {
            auto n = ParseInt(value);
            // A zero, negative or unparsable font size is stored as 0.
            info.fontSize = n && *n > 0 ? *n : 0;
        } else if (name == "fontface") {
            info.fontFace = value;
        } else if (name == "caption") {
            info.caption = value;
        }
    }
    // The window holds one root control; several are stacked in a column.
    std::vector<std::unique_ptr<CControlUI>> roots;
    for (const TiXmlElement* child = window->FirstChildElement(); child; child = child->NextSiblingElement())
        if (auto control = Build(child, 1))
            roots.push_back(std::move(control));
    // A single root is returned as it is. With zero roots an empty column is returned, so the
    // result is never null.
    if (roots.size() == 1)
        return std::move(roots.front());
    auto column = std::make_unique<CVerticalLayoutUI>();
    for (auto& r : roots)
        column->Add(std::move(r));
    return std::unique_ptr<CControlUI>(std::move(column));
}

kestrel::Result<std::unique_ptr<CControlUI>> LoadSkinFile(const std::string& path, SkinWindowInfo& info)
{
    // Binary mode passes the bytes to the parser unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return kestrel::Outcome::Fail("cannot open skin file " + path);
    std::ostringstream text;
    text << in.rdbuf();
    auto root = ParseSkin(text.str(), info);
    // The parser's reason is kept and prefixed with the file path.
    if (!root)
        return kestrel::Outcome::Fail(path + ": " + root.reason());
    return root;
}

}  // namespace duilib
