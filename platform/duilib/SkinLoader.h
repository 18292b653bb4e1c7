#pragma once
// Reads a skin file into a control tree. The vocabulary (elements and attributes) is
// written down in skin/README.md.

#include "duilib/UIControl.h"
#include "outcome/Outcome.h"

#include <QSize>

#include <memory>
#include <string>

namespace duilib {

// Attributes of the <Window> element.
struct SkinWindowInfo {
    QSize size;              // "size": the window's initial client size; empty when unset
    uint32_t bkColor = 0;    // "bkcolor"
    uint32_t textColor = 0;  // "textcolor": inherited by every control without its own
    int fontSize = 0;        // "font": pixel size of the window's font
    std::string fontFace;    // "fontface"
    std::string caption;     // "caption": title of a top-level window
};

// The control of an element name, or nullptr for a name outside the vocabulary.
std::unique_ptr<CControlUI> CreateControl(const std::string& element);

// Builds the tree of a skin given as text; never a null tree. Fails with a readable reason
// when the text is not XML or has no <Window> root. Unknown elements are skipped with
// everything inside them; unknown attributes are ignored.
kestrel::Result<std::unique_ptr<CControlUI>> ParseSkin(const std::string& xml, SkinWindowInfo& info);
// The same for a file.
kestrel::Result<std::unique_ptr<CControlUI>> LoadSkinFile(const std::string& path, SkinWindowInfo& info);

}  // namespace duilib
