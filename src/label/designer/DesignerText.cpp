#include "label/designer/DesignerText.h"

#include "label/LabelRenderer.h"

#include <QFontMetricsF>

#include <cmath>

namespace label {
namespace {

// A face at the whole pixel size whose cell comes closest to cellPixels, with the weight
// given. One pixel per unit on both axes, so the cell height is exact in the scale.
LabelTextFont CellFont(double cellPixels, int weight)
{
    LabelTextFont cell = LabelFont(cellPixels, 1.0f, 1.0f, nullptr);
    cell.font.setWeight(static_cast<QFont::Weight>(weight));
    return cell;
}

}  // namespace

QFont MakeDisplayFont(int index)
{
    return CellFont(10 + index, 400 + 5 * index).font;
}

int DisplayFontIndex(double size)
{
    // Outside this range trunc(10 x size) - 10 is no font number.
    if (!(size >= 1.0 && size < 5.1))
        return -1;
    const int index = static_cast<int>(10 * size) - 10;
    return index >= 0 && index < DISPLAY_FONT_COUNT ? index : -1;
}

QSize MeasureLabelText(const QString& text, double size, double scale)
{
    double cell = scale * size;
    if (!std::isfinite(cell))
        cell = 0;
    const LabelTextFont font = CellFont(std::trunc(cell), LabelFontWeight(size));
    // The width in the font as the canvas shows it (whole pixel size), so that a control of
    // the measured size holds its whole line.
    const double advance = QFontMetricsF(font.font).horizontalAdvance(text);
    return QSize(static_cast<int>(std::ceil(advance)), font.cell);
}

}  // namespace label
