#pragma once
// The checks of the designer's dialogs as functions of what the boxes hold: each gives the
// first refusal in the order the dialog checks, in the words the dialog shows, or the values
// it takes from the boxes. The dialogs show the refusal; nothing here shows anything.

#include "outcome/Outcome.h"

#include <QString>

namespace label {

// The boxes that apply reads: texts as typed, ticks as set.
struct CanvasBoxes {
    QString width, height, qrSide, font;
    bool qrShown = false, snShown = false, dateShown = false;
};
struct CanvasValues {
    double width = 0, height = 0, qrSide = 0, font = 0;
};
// Apply's checks, in order: the size boxes filled, a shown QR square's side filled, the
// font filled and 1 to 5 (only while the serial or date line shows), the size in range, a
// shown square 1 to 30 mm and on the label. Numbers are the ones the texts start with.
kestrel::Result<CanvasValues> CheckCanvasBoxes(const CanvasBoxes& boxes);

struct RowValues {
    double gap = 0;
    int count = 0;
};
// The gap and labels-per-row boxes: both filled, the gap above 0 and at most 2, the count 1
// to LabelConfig::PER_ROW_MAX.
kestrel::Result<RowValues> CheckGapAndCount(const QString& gapText, const QString& countText);

// The refusal of an empty text in the component dialog; it alone is shown under the
// application's name rather than "提示".
inline constexpr const char* COMPONENT_TEXT_EMPTY = "文本不能为空";

// What the component dialog checks: the component's index (TIP_SLOT_QRCODE for the QR code,
// -1 when adding), its boxes, and the label it must fit.
struct ComponentBoxes {
    int index = -1;
    QString text, font, x, y;
    double currentFont = 0;  // the QR code keeps it: its boxes are not read
    double qrSide = 0;       // the QR code's side, mm
    double scale = 10;       // pixels per mm the text is measured at
    double labelWidth = 0, labelHeight = 0;
};
struct ComponentValues {
    QString text;
    double font = 0, x = 0, y = 0;
};
// The component dialog's checks, in order: text filled and at most LabelConfig's value
// bytes in the file's code page, font filled and 1 to 5 (neither for the QR code), X and Y
// filled, then the component fits the label (a text as MeasureLabelText measures it).
kestrel::Result<ComponentValues> CheckComponentBoxes(const ComponentBoxes& boxes);

}  // namespace label
