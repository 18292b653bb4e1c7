#pragma once
// Label texts on screen: the canvas's display fonts and the measure of a text line, both
// after the printed label's rule (a size is the character cell's height; face "黑体",
// weight 400 + 50 x (size - 1)).

#include <QFont>
#include <QSize>
#include <QString>

namespace label {

// Display fonts of the canvas: one per size 1.0, 1.1, ... 5.0.
inline constexpr int DISPLAY_FONT_COUNT = 41;

// Display font number index (0 .. DISPLAY_FONT_COUNT - 1): a cell of 10 + index pixels,
// weight 400 + 5 x index.
QFont MakeDisplayFont(int index);

// The display font number for a text size: trunc(10 x size) - 10, or -1 when that is not a
// font number (the control then keeps the default font).
int DisplayFontIndex(double size);

// The extent in pixels of text drawn as one line in a font whose cell is trunc(scale x size)
// pixels high (at least 1), weight trunc((size - 1) x 50 + 400): the advance width in that
// font (at 10 pixels per mm, the display font of the size) and the cell height.
QSize MeasureLabelText(const QString& text, double size, double scale);

}  // namespace label
