/*
 * Passes each position and visibility change on to the hosted window, after the control itself
 * takes it.
 */
#include "mainwnd/CWndUI.h"

#include <QWidget>

void CWndUI::SetPos(const QRect& rc)
{
    CControlUI::SetPos(rc);
    if (hostedWindow)
        hostedWindow->setGeometry(rc.left(), rc.top(), rc.width(), rc.height());
}

void CWndUI::SetVisible(bool visible)
{
    CControlUI::SetVisible(visible);
    if (hostedWindow)
        hostedWindow->setVisible(visible);
}
