#include "app/CKestrelDlg.h"

#include "mainwnd/CMainWnd.h"
#include "mfc/Modal.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {
constexpr int kFrameWidth = 1024;
constexpr int kFrameHeight = 768;
}  // namespace

CKestrelDlg::CKestrelDlg(CKestrelApp& app, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      app(app)
{
    setWindowTitle(QStringLiteral("Kestrel"));
    setSizeGripEnabled(false);
}

QIcon CKestrelDlg::MakeIcon()
{
    QIcon icon;
    for (int side : {16, 32, 48, 64}) {
        QPixmap pm(side, side);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = side;
        // A dark tile with a camera body and its lens.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2B, 0x2F, 0x36));
        p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);
        p.setBrush(QColor(0xDC, 0xDC, 0xDC));
        p.drawRoundedRect(QRectF(s * 0.14, s * 0.30, s * 0.56, s * 0.42), s * 0.06, s * 0.06);
        QPainterPath wedge;
        wedge.moveTo(s * 0.70, s * 0.44);
        wedge.lineTo(s * 0.88, s * 0.32);
        wedge.lineTo(s * 0.88, s * 0.70);
        wedge.lineTo(s * 0.70, s * 0.58);
        wedge.closeSubpath();
        p.drawPath(wedge);
        p.setBrush(QColor(0x2E, 0x8B, 0xC0));
        p.drawEllipse(QPointF(s * 0.42, s * 0.51), s * 0.13, s * 0.13);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

bool CKestrelDlg::OnInitDialog()
{
    if (initialised)
        return true;
    initialised = true;

    setWindowIcon(MakeIcon());
    setWindowTitle(QStringLiteral("Marlow v20230109"));

    setFixedSize(kFrameWidth, kFrameHeight);
    PlaceFrame();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The default label layout, before the main window that prints with it. An unreadable
    // file was kept aside under a new name: the dealer is told where once the frame shows.
    unreadableLayout = app.labelConfig.LoadDefault(app.instancePath);
    mainWnd = new CMainWnd(app);
    mainHost = mainWnd->Create(this, std::string(), UI_WNDSTYLE_CHILD, WS_EX_WINDOWEDGE);
    if (mainHost)
        layout->addWidget(mainHost);
    mainWnd->ShowWindow(true, true);
    return true;
}

int CKestrelDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

CMainWnd* CKestrelDlg::GetMainWnd() const
{
    return mainHost ? mainWnd : nullptr;
}

void CKestrelDlg::PlaceFrame()
{
    // Outer size: take off what the window manager's frame adds around the client area.
    const QSize extra = frameGeometry().size() - geometry().size();
    if (extra == frameExtra)
        return;
    frameExtra = extra;
    setFixedSize(kFrameWidth - extra.width(), kFrameHeight - extra.height());
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    move(area.x() + (area.width() - kFrameWidth) / 2, area.y() + (area.height() - kFrameHeight) / 2);
}

void CKestrelDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    PlaceFrame();
    if (!unreadableLayout.empty()) {
        // Queued: the box comes up over a frame that is already painted.
        QTimer::singleShot(0, this, [this, kept = std::exchange(unreadableLayout, {})] {
            mfc::AfxMessageBox(QStringLiteral("标签配置文件无法读取，已改名保存为 %1；现使用默认的标签配置。")
                                   .arg(QString::fromStdString(kept)),
                               mfc::Icon::Warning, this);
        });
    }
}

void CKestrelDlg::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    // A window manager tells the size of its frame only once the window is mapped.
    if (isVisible())
        PlaceFrame();
}

void CKestrelDlg::keyPressEvent(QKeyEvent* event)
{
    // Return and Escape end nothing here; the focused control has already seen them.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CKestrelDlg::closeEvent(QCloseEvent* event)
{
    if (CMainWnd* wnd = GetMainWnd())
        wnd->Close(1);
    QDialog::closeEvent(event);
}
