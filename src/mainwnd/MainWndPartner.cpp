// The partner account commands of the main window: login and the upload pass. The requests
// and the judging of their answers live in the cloud client; this file moves texts between
// the controls, the settings and the application object.
#include "mainwnd/CMainWnd.h"

#include "cloud/PartnerCommands.h"
#include "mainwnd/SettingsFile.h"

#include <QGuiApplication>

#include <cstring>

namespace {

constexpr int kMessageColumn = 7;
constexpr uint32_t kRowTextColour = 0xFFDCDCDC;

// The busy cursor for as long as a request blocks the window.
class BusyCursor {
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// A fixed-size text field of a record; it need not be NUL-terminated when full.
template <size_t N>
std::string Field(const char (&text)[N])
{
    return std::string(text, strnlen(text, N));
}

// The installation's partner keys. Without a settings file every value is empty and the
// requests fail in the transport.
PartnerSettings ReadPartnerSettings(const SettingsFile* file)
{
    PartnerSettings s;
    if (!file)
        return s;
    s.server = file->Read("server");
    s.clientId = file->Read("clientid");
    s.clientSecret = file->Read("clientsecret");
    s.caBundle = file->Read("cabundle");
    return s;
}

}  // namespace

void CMainWnd::OnLoginCommand()
{
    CEditUI* userEdit = m_pm.FindControl<CEditUI>("edit1");
    CEditUI* passEdit = m_pm.FindControl<CEditUI>("edit2");
    if (!userEdit || !passEdit)
        return;
    const std::string account = userEdit->GetText();
    const std::string password = passEdit->GetText();
    if (account.empty() || password.empty()) {
        ShowNotice("请输入账号密码!");
        return;
    }

    LoginOutcome outcome;
    {
        BusyCursor busy;
        outcome = PartnerLogin(ReadPartnerSettings(settings.get()), account, password);
    }
    if (outcome.loggedIn) {
        app.accessToken = outcome.accessToken;
        if (settings) {
            // A failed write leaves the login standing; the next start shows the old values.
            settings->Write("user", account);
            settings->Write("pass", password);
        }
        // There is no logout: the account stays fixed for the rest of the run.
        userEdit->SetEnabled(false);
        passEdit->SetEnabled(false);
        if (CControlUI* loginButton = m_pm.FindControl("login"))
            loginButton->SetEnabled(false);
    }
    ShowNotice(outcome.text);
}

void CMainWnd::OnUploadCommand()
{
    if (app.accessToken.empty()) {
        ShowNotice("请先登录系统!");
        return;
    }
    if (!searchList)
        return;
    const std::vector<int> rows = searchList->GetCheckItems();
    if (rows.empty()) {
        ShowNotice("请选择一个需要上传的设备!");
        return;
    }

    PartnerSettings partner = ReadPartnerSettings(settings.get());
    partner.accessToken = app.accessToken;
    BusyCursor busy;
    for (int row : rows) {
        if (row < 0 || static_cast<size_t>(row) >= records.size() || !records[row])
            continue;
        const DeviceRecord& record = *records[row];
        const ReportOutcome outcome = PartnerReport(partner, Field(record.entry.p2pId), Field(record.entry.serialNo),
                                                    Field(record.entry.uuid), Field(record.net4g.ICCID));
        searchList->SetItemText(record.row, kMessageColumn, outcome.text, kRowTextColour);
        if (outcome.endsPass)
            break;
    }
}
