#pragma once
// Draws labels of a layout on any painter: a printer's page in the program, a QImage in
// tests and in kestrel-cli. Device units are dots; the layout's millimetres become dots
// through one millimetres-per-dot factor per axis.

#include "label/LabelConfig.h"

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

#include <memory>
#include <string>
#include <functional>
#include <vector>

class QPainter;
class QPaintDevice;

namespace label {

// The face every label text is drawn in.
inline constexpr const char* LABEL_FONT_FACE = "黑体";
// The scalable face standing in for LABEL_FONT_FACE on this platform.
inline constexpr const char* LABEL_FONT_SUBSTITUTE = "WenQuanYi Zen Hei";

// Maps LABEL_FONT_FACE onto LABEL_FONT_SUBSTITUTE unless a substitution is already set.
// Needs a QGuiApplication.
void InstallLabelFontSubstitution();

// Millimetres per dot at dpi dots per inch, as a 32-bit float: 254 / dpi / 10.
float MmPerDot(int dpi);

// trunc(mm / mmPerDot + offset), saturated to a range in which sums of dots cannot overflow.
int MmToDots(double mm, float mmPerDot, int offset);

// The texts of one camera's label, and the day it is printed ("%Y-%m-%d"; empty: today).
struct LabelTexts {
    std::string serialNo;
    std::string iccid;
    std::string date;
};

// The QR symbol of text as a 1-bit image: one pixel per module, white border of 2 modules,
// colour 0 black and 1 white. A null image for an empty text or one too long to encode.
QImage MakeQrImage(const char* text);

// What the QR code of a label carries: the cloud id, or with the QR component's flag set the
// app download link appUrl + "/getmobileapp/kv27one/index.html?bing=" + cloudId.
std::string QrText(const LabelConfig& cfg, const std::string& appUrl, const std::string& cloudId);

// The refusal of a print of these texts with this layout, or an empty text when it may go
// ahead: the layout must be printable ("打印失败：" and LabelConfig::CheckPrintable's
// reason: a QR square that fits the label, bounded sizes and counts); then a shown QR code
// needs a cloud id, a shown serial line a serial number, a shown SIM line an ICCID (checked
// in that order).
QString CheckPrintTexts(const LabelConfig& cfg, const std::string& cloudId,
                        const std::string& serialNo, const std::string& iccid);

// The font of a label text line for drawing on one device. The line's character cell
// (ascent + descent) is trunc(fontMm / mmPerDotY) dots: font's whole-pixel size comes as
// close as the face allows, and drawing scaled by `scale` makes it exact. Weight
// trunc((fontMm - 1) * 50 + 400); on a device with unequal resolutions a horizontal stretch
// keeps the glyphs' proportions on paper.
struct LabelTextFont {
    QFont font;
    double scale = 1;   // device dots per unit of font's metrics
    double ascent = 0;  // in font's metrics, before scaling
    int cell = 0;       // the cell height in dots
};
LabelTextFont LabelFont(double fontMm, float mmPerDotX, float mmPerDotY, QPaintDevice* device);

// trunc(fontMm / mmPerDotY): the character cell height in dots, at least 1.
int LabelFontCell(double fontMm, float mmPerDotY);

// trunc((fontMm - 1) * 50 + 400), within Qt's weight range.
int LabelFontWeight(double fontMm);

// How the layout's millimetres become a device's dots, per axis. A printer is given in
// millimetres per dot as 32-bit floats, and a length is trunc(mm / mmPerDot) dots; the
// designer's screen has whole pixels per millimetre, and a length is trunc(mm x pixelsPerMm)
// pixels, so that 12.3 mm there is pixel 123 (12.3 / 0.1f would be 122). Both saturate as
// MmToDots does.
class DotGrid {
public:
    static DotGrid Printer(float mmPerDotX, float mmPerDotY);
    static DotGrid Screen(double pixelsPerMm);

    // trunc(the length in dots + offset).
    int X(double mm, int offset) const;
    int Y(double mm, int offset) const;
    // The character cell of a text size in mm: its height in dots, 1 to a few thousand.
    int Cell(double fontMm) const;
    // Horizontal dots per vertical dot on paper: 1 on square dots.
    double Aspect() const;

private:
    float mmPerDotX_ = 1, mmPerDotY_ = 1;
    double pixelsPerMm_ = 0;  // a screen grid when above 0
};

// LabelFont for a character cell given in dots (DotGrid::Cell), glyphs narrowed by aspect
// (DotGrid::Aspect) when the dots are not square.
LabelTextFont LabelFontForCell(int cell, double fontMm, double aspect, QPaintDevice* device);

// Draws the QR picture (one pixel per module, dark pixels black) into box as whole-dot black
// rectangles, one per run of dark modules in a row. Each dot is black exactly when the
// module under its centre is dark: the dots an unsmoothed stretch of the picture onto the
// box would blacken, without the cost of scaling a picture. A box of more than 32768 dots
// across or down is left blank.
void DrawQrModules(QPainter& painter, const QImage& qr, const QRect& box);

// Draws one label into the rectangle `label` (dots). Components in order, at most
// LabelConfig::COMPONENTS_MAX of them; hidden ones skipped. The QR square (type
// TIP_TYPE_QRCODE, slot 0 only) is qr drawn onto its box by DrawQrModules and is left out
// while qr is null; text lines are drawn whatever the QR state.
void DrawLabel(QPainter& painter, const LabelConfig& cfg, const QImage& qr, const LabelTexts& texts,
               const QRect& label, float mmPerDotX, float mmPerDotY);

// DrawLabel on any grid of dots: the designer's canvas draws its layout with it at its
// pixels per millimetre, as the printer does at its resolution.
void DrawLabel(QPainter& painter, const LabelConfig& cfg, const QImage& qr, const LabelTexts& texts,
               const QRect& label, const DotGrid& grid);

// The rectangle of a label whose left edge is at x dots, top 0: right = trunc(width /
// mmPerDotX + x), bottom = trunc(height / mmPerDotY).
QRect LabelRect(const LabelConfig& cfg, int x, float mmPerDotX, float mmPerDotY);

// Where a row of cfg.num labels (at most LabelConfig::PER_ROW_MAX) goes at the top of a page
// pageWidth dots wide: the first at x = 0, each next one starting where the previous one
// ends (LabelRect). A label that would start at or past pageWidth, or on top of the previous
// one (a label width of zero or less), is left out, and so is every one after it; the first
// label is always there.
std::vector<QRect> LabelRowRects(const LabelConfig& cfg, float mmPerDotX, float mmPerDotY, int pageWidth);

// The print path of the window and of kestrel-cli: draws one row of identical labels of one
// camera (DrawLabel) at the top of the painter's page, as LabelRowRects lays them out for
// the width of the painter's device, and returns the rectangles it drew them in.
std::vector<QRect> DrawLabelRow(QPainter& painter, const LabelConfig& cfg, const QImage& qr, const LabelTexts& texts,
                                float mmPerDotX, float mmPerDotY);

// Where printed pages go. The program prints on the system's default printer; tests and
// tools install their own device (a PDF printer, an image).
using PrintDeviceFactory = std::function<std::shared_ptr<QPaintDevice>()>;

// Installs the source of print devices and returns the previous one. An empty factory
// restores the default printer.
PrintDeviceFactory SetPrintDeviceFactory(PrintDeviceFactory factory);

// A device for one print job from the installed factory. By default: the system's default
// printer at its driver's default resolution (the coarser axis when they differ; Qt's own
// when the spooler does not tell), no dialog, document name "printer"; null when there is
// no default printer, and when the print module (Printing.h) cannot be opened.
std::shared_ptr<QPaintDevice> OpenPrintDevice();

// What a print says when OpenPrintDevice gives no device.
inline constexpr const char* PRINT_NO_PRINTER_TEXT = "没有找到默认打印机";
// What a print the print system refused says, before the print system's reason.
inline constexpr const char* PRINT_REFUSED_TEXT = "打印失败：";

// Hands the page drawn on a device from OpenPrintDevice, once its painter has ended, to
// the print system. Empty when the print system took the job (and for devices that are no
// print queue: images, files), else PRINT_REFUSED_TEXT and its reason, cut to a few
// hundred characters.
QString SubmitPrintJob(QPaintDevice& device);

// What a print job came to.
struct PrintOutcome {
    enum class Status {
        Printed,     // the print system took the page (or the device is no print queue)
        NoPrinter,   // OpenPrintDevice gave no device
        NotStarted,  // the device would not start a page
        Refused,     // the print system refused the job, or the print module cannot be
                     // opened (PRINT_MODULE_FAILED_TEXT and why): refusal says why
    };
    Status status = Status::NoPrinter;
    QString refusal;       // Refused: PRINT_REFUSED_TEXT and the reason
    int dpiX = 0, dpiY = 0;  // the device's resolution, once a page was started
};

// One print job of one page: a device from OpenPrintDevice, `draw` on its painter with the
// device's millimetres per dot, then the page to the print system.
PrintOutcome PrintPage(const std::function<void(QPainter& painter, float mmPerDotX, float mmPerDotY)>& draw);

}  // namespace label
