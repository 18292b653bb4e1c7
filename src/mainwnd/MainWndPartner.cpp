// Placeholder until the partner cloud commands land.
#include "mainwnd/CMainWnd.h"

void CMainWnd::OnLoginCommand() {}

void CMainWnd::OnUploadCommand() {}
