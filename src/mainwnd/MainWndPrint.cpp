// Placeholder until label printing lands.
#include "mainwnd/CMainWnd.h"

void CMainWnd::PrintLabel(const char* cloudId, const char* serialNo, const char* iccid) {}

bool CMainWnd::MakeQrBitmap(const char* text)
{
    return false;
}

void CMainWnd::PrintLabelRow(QPainter& painter, const char* cloudId, const char* serialNo, const char* iccid,
                             float mmPerDotX, float mmPerDotY)
{
}

void CMainWnd::DrawLabel(QPainter& painter, const char* cloudId, const char* serialNo, const char* iccid,
                         const QRect& label, float mmPerDotX, float mmPerDotY)
{
}
