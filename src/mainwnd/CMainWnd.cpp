#include "mainwnd/CMainWnd.h"

#include "label/designer/CTipsConfigDlg.h"
#include "mainwnd/CHistoryWnd.h"
#include "mainwnd/MainWndJournal.h"
#include "mainwnd/PartnerWork.h"
#include "settings/SettingsFile.h"
#include "mfc/Modal.h"
#include "player/QxPlayer.h"
#include "win/FolderPath.h"

#include <QString>

namespace {

// The device list's columns, in index order; all centred.
struct ListColumn {
    const char* heading;
    int width;
};
constexpr ListColumn kColumns[] = {
    {"IP地址", 110},     {"设备类型", 50}, {"设备型号", 100}, {"设备序列号", 120},
    {"p2pID", 220},      {"Sim Iccid", 250}, {"在线状态", 60}, {"消息", 120},
};

}  // namespace

CMainWnd::CMainWnd(CKestrelApp& app)
    : CDuiWnd("MainWnd"), app(app), session(this, [this] {
          // deviceUser / devicePass: the login of cameras whose search entry names none.
          DeviceCredentials login;
          if (settings) {
              login.user = settings->Read("deviceUser");
              login.password = settings->Read("devicePass");
          }
          return login;
      })
{
    // News from the camera back ends waits in the session's inbox; one posted message
    // brings the UI thread to it.
    session.SetWakeup([this] { PostMessage(WM_QX_STATUS_EVENT); });
}

CMainWnd::~CMainWnd()
{
    StopPreview();
    partnerWork.reset();
    delete historyWnd.data();
    RecordPendingSightings();
    if (searchList)
        searchList->RemoveAll();
    session.Stop();
}

void CMainWnd::InitWindow()
{
    QX_PLAYER_Init();

    searchList = m_pm.FindControl<CListExUI>("searchList");
    if (searchList) {
        searchList->InitListCtrl(1);
        searchList->GetHeader()->SetAttribute("bkcolor", "#FF6A6E72");
        int index = 0;
        for (const ListColumn& column : kColumns)
            searchList->InsertColumn(index++, column.heading, column.width, DT_CENTER);
    }

    settings = std::make_unique<SettingsFile>(win::FolderPath(app.instancePath).File("config.ini"));

    // The camera session comes up with the settings' search targets; a failure is told
    // when the dealer asks for a search (StartSession tries again then).
    (void)session.Start(ReadCameraSettings(*settings).searchTargets);

    const std::string user = settings->Read("user");
    const std::string pass = settings->Read("pass");
    CEditUI* userEdit = m_pm.FindControl<CEditUI>("edit1");
    CEditUI* passEdit = m_pm.FindControl<CEditUI>("edit2");
    if (userEdit && passEdit) {
        userEdit->SetText(user);
        passEdit->SetText(pass);
    }

    OpenJournal();
}

LRESULT CMainWnd::OnClose(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled)
{
    // A request to a service that never answers must not hold up the end of the program.
    StopPartnerWork();
    settings.reset();
    handled = true;
    return 0;
}

void CMainWnd::ShowNotice(const std::string& text)
{
    mfc::MessageBox(GetHWND(), QString::fromStdString(text), QStringLiteral("提示"), mfc::Icon::None);
}

int CMainWnd::CurrentRow() const
{
    return searchList ? searchList->GetCurSel() : -1;
}

// Routes a notification to its command; each command makes its own checks.
void CMainWnd::Notify(TNotifyUI& msg)
{
    if (msg.sType == "click") {
        if (!msg.pSender)
            return;
        const std::string& name = msg.pSender->GetName();
        if (name == "searchbtn") {
            OnSearchCommand(msg.pSender);
        } else if (name == "login") {
            OnLoginCommand();
        } else if (name == "upload") {
            OnUploadCommand();
        } else if (name == "previewBtn") {
            OnBrowseFirmware();
        } else if (name == "uploadFirewareBtn") {
            OnUploadFirmware();
        } else if (name == "printLabelBtn") {
            OnPrintCommand();
        } else if (name == "labelCfgBtn") {
            CTipsConfigDlg dialog(app.labelConfig, app.instancePath, GetHWND());
            dialog.DoModal();
        } else if (name == "export") {
            OnExportCommand();
        } else if (name == "historyBtn") {
            OnHistoryCommand();
        }
    } else if (msg.sType == "itemactivate") {
        OpenPreview(CurrentRow());
    }
}

// Rows are chosen through the list: without one, commands on ticked rows do nothing.
bool CMainWnd::CheckTickedRows()
{
    if (!searchList)
        return false;
    if (searchList->GetCheckItems().empty()) {
        ShowNotice("请选择一个需要上传的设备!");
        return false;
    }
    return true;
}

bool CMainWnd::ClickControl(const std::string& name)
{
    CControlUI* control = m_pm.FindControl(name);
    if (!control)
        return false;
    m_pm.SendNotify(control, "click");
    return true;
}

bool CMainWnd::ActivateItem(int row)
{
    if (!searchList || !searchList->SelectItem(row))
        return false;
    m_pm.SendNotify(searchList, "itemactivate");
    return true;
}
