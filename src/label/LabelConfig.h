#pragma once
// A label layout: the label's size, how labels follow each other on the roll, and the
// components (QR code square, text lines) placed on it. Lengths are millimetres.

#include "outcome/Outcome.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Component kinds. Other numbers read from a file are kept as read and never drawn.
enum {
    TIP_TYPE_TEXT = 0,
    TIP_TYPE_QRCODE = 5,
};

// Fixed roles of the first four components; every later one is a custom text line.
enum {
    TIP_SLOT_QRCODE = 0,        // flag 1: the QR code carries the app download link
    TIP_SLOT_SN = 1,            // flag 1: caption "SN:", else "序列号:"
    TIP_SLOT_DATE = 2,          // the printing date
    TIP_SLOT_ICCID = 3,         // flag 1: caption "ICCID:", else "流量卡号:"
    TIP_SLOT_FIRST_CUSTOM = 4,  // value printed unchanged
};

// One component. A new component is all zero before its fields are set.
struct _TIP_LABEL_PARAM {
    std::int32_t type = 0;
    std::int32_t bShow = 0;
    double x = 0;       // left edge from the label's left edge
    double y = 0;       // top edge from the label's top edge
    double width = 0;   // QR: side length; text: width last measured by the designer
    double height = 0;  // QR: always equal to width; text: height last measured
    double font = 0;    // character cell height, 1.0 to 5.0 (unused by the QR square)
    // UTF-8. Its form in the layout file's code page (GBK, GB18030 for characters GBK
    // lacks) is at most LabelConfig::VALUE_MAX_BYTES bytes; AddComponent cuts longer
    // texts on a character boundary.
    std::string value;
    std::int32_t flag = 0;
};

class LabelConfig {
public:
    // Bytes a component's value may take in the file's code page.
    static constexpr std::size_t VALUE_MAX_BYTES = 255;

    // What a printable layout holds: the ranges of the settings dialog, and a number of
    // components that no real label needs more of. They bound the work of one printed page
    // to PER_ROW_MAX x COMPONENTS_MAX components.
    static constexpr double WIDTH_MIN = 1.0, WIDTH_MAX = 90.0;    // label width, mm
    static constexpr double HEIGHT_MIN = 1.0, HEIGHT_MAX = 40.0;  // label height, mm
    static constexpr std::int32_t PER_ROW_MIN = 1, PER_ROW_MAX = 10;
    static constexpr std::size_t COMPONENTS_MAX = 32;             // the four fixed ones included
    static constexpr double QR_SIDE_MIN = 1.0, QR_SIDE_MAX = 30.0;  // QR square, mm
    static constexpr double FONT_MIN = 1.0, FONT_MAX = 5.0;       // text cell height, mm

    LabelConfig() = default;
    ~LabelConfig() = default;
    // A layout owns its components; copies are made on purpose through CopyFrom.
    LabelConfig(const LabelConfig&) = delete;
    LabelConfig& operator=(const LabelConfig&) = delete;

    double width = 40.0;   // label width
    double height = 30.0;  // label height
    double div = 2.0;      // gap between one label and the next on the roll
    std::int32_t num = 1;  // labels per row
    std::vector<std::unique_ptr<_TIP_LABEL_PARAM>> components;

    // Appends a component. A QR square (type TIP_TYPE_QRCODE) gets height := width.
    // value is UTF-8; it is cut at an embedded NUL and to VALUE_MAX_BYTES in the file's
    // code page, on a character boundary.
    void AddComponent(int type, int bShow, double x, double y, double width, double height,
                      double font, std::string_view value, int flag);

    // Frees every component; the four scalar fields keep their values.
    void Clear();

    // Makes this layout an independent copy of other (components re-added one by one).
    // Copying a layout onto itself leaves it as it is.
    void CopyFrom(const LabelConfig& other);

    // The default layout's replacement: CopyFrom(other), then SaveDefault(instancePath).
    kestrel::Outcome SetDefault(const LabelConfig& other, const std::string& instancePath);

    // Writes the layout to DefaultPath(instancePath). The Data folder is not created:
    // a missing folder makes the write fail.
    kestrel::Outcome SaveDefault(const std::string& instancePath) const;

    // Writes the whole layout, replacing any file at path atomically (temporary file
    // beside it, then rename). An empty path fails without writing. A failed write says
    // the path and what went wrong.
    kestrel::Outcome SaveToFile(const std::string& path) const;

    // Reads a layout file into this layout without clearing it first. Returns true when
    // the layout then holds at least four components; components read stay either way.
    // Only a regular file (or a link to one) of at most 1 MiB is read; anything else, a
    // FIFO or a device included, returns false at once.
    bool LoadFromFile(const std::string& path);

    // Same, from the file's bytes.
    bool LoadFromBytes(std::string_view bytes);

    // The start-up load of the default layout from DefaultPath(instancePath). A missing
    // file gives the built-in default, which is then written. A file that exists but does
    // not load is renamed aside (see SetAsideName) and replaced by the built-in default.
    // Returns the path the unreadable file was moved to, or an empty text.
    std::string LoadDefault(const std::string& instancePath);

    // Clears the layout and fills it with the built-in default layout (today's date as
    // the date sample).
    void SetBuiltInDefault();

    // "<instancePath>/Data/QxTipsConfig.xml"; instancePath may end with '/' or not.
    static std::string DefaultPath(const std::string& instancePath);

    // The layout file's bytes (declaration naming gb2312, values in GBK/GB18030).
    std::string ToBytes() const;

    // Whether this layout can be printed as it stands; fails with why, in the dealer's words:
    // it needs the four fixed components; label size, labels per row and number of
    // components within the ranges above; a shown QR square (slot 0) whose side is in range
    // and which lies wholly on the label; shown text lines in a size in range. A layout read
    // from a file is checked with this before it is used for labels.
    kestrel::Outcome CheckPrintable() const;
};

// The decimal number that the text's leading characters form, after optional white space;
// trailing text is ignored. 0 when the text does not start with a number (infinities, NaN
// and hexadecimal forms are not numbers; neither is a value out of range). Independent of
// the process locale.
double LeadingDouble(const std::string& text);
// The same for a whole number in the 32-bit range.
std::int32_t LeadingInt(const std::string& text);
