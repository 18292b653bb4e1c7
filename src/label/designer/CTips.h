#pragma once
// The designer canvas: the label at m_scale pixels per millimetre on white. The canvas paints
// its working layout with the code that prints labels (label::DrawLabel), for a sample camera.
// Each component has a control of its own that paints nothing: it is what the mouse grabs
// and what the accessibility interface reads (its text, the sample QR picture, its font).
// Components are dragged with the left button, edited by a double-click and, from the fifth
// on, deleted from the right button's menu. Every change goes into m_layout, and the canvas
// paints m_layout; the settings dialog decides when it becomes the default layout.

#include "label/LabelConfig.h"
#include "label/LabelRenderer.h"
#include "label/designer/CDragMover.h"
#include "mfc/Dialog.h"
#include "mfc/Menu.h"

#include <QFont>
#include <QImage>
#include <QLabel>
#include <QRect>
#include <QSize>
#include <QString>

#include <string>
#include <vector>

// Messages the canvas posts to itself.
constexpr unsigned WM_TIP_EDIT = 1127;   // wParam: index of the double-clicked component
constexpr unsigned WM_TIP_MOVED = 1128;  // wParam: the released control (compared, never used)

class CTips : public mfc::CDialogEx {
public:
    explicit CTips(QWidget* parent = nullptr);
    ~CTips() override;

    // Rebuilds the canvas from layout: its size, gap, labels per row and all its components,
    // then RefreshLayout. Returns 0.
    int LoadLayout(const LabelConfig& layout);
    // Appends a component to m_layout and makes its control: a text line is measured
    // (width and height in mm), a QR square gets its picture from RefreshLayout. Returns 0.
    int CreateComponent(int type, int bShow, const std::string& value, int flag, double x,
                        double y, double width, double height, double font);
    // Re-lays every component: visibility, the fixed lines' sample texts (by their caption
    // flag), fonts, measured sizes, places and the QR picture (by its link flag).
    void RefreshLayout();
    // The extent in pixels of text at a size in mm (see label::MeasureLabelText).
    QSize MeasureText(const QString& text, double font) const;

    // The control of component index; null for a kind that has no control, or out of range.
    QLabel* GetControl(int index) const;
    int GetControlCount() const { return static_cast<int>(m_controls.size()); }
    // The component's rectangle in canvas pixels.
    QRect ComponentRect(const _TIP_LABEL_PARAM& component) const;

    // What the canvas paints m_layout for: the sample camera's texts, and the QR symbol (one
    // pixel per module) that a print of it would carry with this layout.
    static label::LabelTexts SampleTexts();
    static QImage SampleQr(const LabelConfig& layout);
    // Paints the label as the canvas shows it: white, then m_layout on the grid of m_scale
    // pixels per millimetre.
    void PaintLabel(QPainter& painter);

    double m_scale = 10.0;  // pixels per millimetre
    LabelConfig m_layout;   // the working copy

protected:
    bool OnInitDialog() override;
    // ID_TIP_DELETE: deletes the component whose menu was opened.
    bool OnCommand(int id) override;
    // WM_TIP_EDIT and WM_TIP_MOVED.
    void OnMessage(unsigned msg, quintptr wParam, qintptr lParam) override;
    // The controls' mouse events after the drag mover's: the right button's menu on custom
    // components, the double-click that edits.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnTipEdit(int index);
    void OnTipMoved(quintptr window);
    // The component of a control takes the control's place (mm); the canvas repaints.
    void TakePosition(const QWidget* control);
    void OnDelete();
    void SetDisplayFont(QLabel* control, double size) const;
    // Sets the control's text and font, measures it and stores the size in mm. Returns the
    // size in pixels.
    QSize ShowText(QLabel* control, _TIP_LABEL_PARAM& component) const;
    void DestroyControl(QLabel* control);
    int IndexOf(const QObject* control) const;

    CDragMover m_mover;
    int m_menuTarget = -1;
    std::vector<QLabel*> m_controls;  // children of the canvas, or null for no control
    mfc::CMenu m_menu;
    std::vector<QFont> m_fonts;       // the display fonts, sizes 1.0 to 5.0
    QImage m_linkPicture;             // the sample QR pictures
    QImage m_plainPicture;
    std::string m_qrText;             // what m_qrModules encodes
    QImage m_qrModules;
};
