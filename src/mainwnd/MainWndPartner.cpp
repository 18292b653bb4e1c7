// The partner account commands of the main window: login and the upload pass. The requests
// and the judging of their answers live in the cloud client and run on its worker thread;
// this file moves texts between the controls, the settings and the application object, and
// shows the progress while the window stays painted.
#include "mainwnd/CMainWnd.h"

#include "cloud/PartnerCommands.h"
#include "mainwnd/MainWndJournal.h"
#include "mainwnd/PartnerWork.h"
#include "settings/SettingsFile.h"

#include <QString>

namespace {

constexpr int kMessageColumn = 7;
constexpr uint32_t kRowTextColour = 0xFFDCDCDC;

// A partner message can be of any length; a box or a cell shows its beginning.
constexpr int kMaxShownCharacters = 300;

std::string ShortForDisplay(const std::string& text)
{
    QString shown = QString::fromStdString(text);
    if (shown.size() <= kMaxShownCharacters)
        return text;
    shown.truncate(kMaxShownCharacters);
    if (shown.back().isHighSurrogate())
        shown.chop(1);
    return (shown + QStringLiteral("…")).toStdString();
}

// What a report came to, for the journal: whether the partner service took it and, when it
// refused, its message.
journal::Event ReportEvent(const journal::Camera& camera, const std::string& account, const ReportOutcome& outcome)
{
    static const std::string kRefused = "上传失败：";
    const std::string& text = outcome.text;
    journal::Event event;
    event.kind = journal::Kind::Report;
    event.camera = camera;
    event.account = account;
    event.ok = outcome.accepted;
    // The partner's verdict, its `success`, for the reports it answered.
    if (outcome.answered)
        event.partnerCode = outcome.accepted ? "true" : "false";
    // A partner message can be of any length: the journal keeps what the row shows.
    event.message = ShortForDisplay(text);
    if (outcome.answered && !outcome.accepted && text.compare(0, kRefused.size(), kRefused) == 0)
        event.partnerMessage = ShortForDisplay(text.substr(kRefused.size()));
    return event;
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

// The window's controls, kept out of reach while partner work runs. Not the window itself:
// the progress dialog is its child and would go disabled with it.
QWidget* WindowControls(CPaintManagerUI& pm)
{
    return pm.GetRoot() ? pm.GetRoot()->GetWidget() : nullptr;
}

// The partner work with its worker, the partner module opened on first use; the reason when the
// module cannot be opened.
kestrel::Result<PartnerWork*> ReadyWork(std::unique_ptr<PartnerWork>& work)
{
    if (!work)
        work = std::make_unique<PartnerWork>();
    if (const kestrel::Outcome opened = work->OpenWorker(); !opened)
        return opened;
    return work.get();
}

}  // namespace

bool CMainWnd::PartnerBusy() const
{
    // The worker may have finished while its last outcome still waits in the queue.
    return partnerWork && ((partnerWork->worker && partnerWork->worker->Busy()) || partnerWork->progress);
}

void CMainWnd::StopPartnerWork()
{
    if (!partnerWork)
        return;
    partnerWork->aborted = true;
    if (partnerWork->worker)
        partnerWork->worker->Abort();
    partnerWork->CloseProgress();
}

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
    if (PartnerBusy())
        return;
    const kestrel::Result<PartnerWork*> ready = ReadyWork(partnerWork);
    if (!ready) {
        ShowNotice(ready.reason());
        return;
    }
    PartnerWork& work = **ready;

    const kestrel::Outcome started = work.worker->StartLogin(
        ReadPartnerSettings(settings.get()), account, password, [this, account, password](const LoginOutcome& outcome) {
            partnerWork->CloseProgress();
            if (partnerWork->aborted)
                return;
            if (outcome) {
                app.accessToken = outcome.value();
                // The account the reports of this run are recorded under.
                if (journalState)
                    journalState->partnerAccount = account;
                if (settings) {
                    // A failed write leaves the login standing; the next start shows the old
                    // account with its own password.
                    (void)settings->WriteAccount(account, password);
                }
                // There is no logout: the account stays fixed for the rest of the run.
                for (const char* name : {"edit1", "edit2", "login"})
                    if (CControlUI* control = m_pm.FindControl(name))
                        control->SetEnabled(false);
            }
            ShowNotice(ShortForDisplay(outcome ? kLoginSucceededText : outcome.reason()));
        });
    if (!started) {
        // Not while the window is closing, whose abort refuses every new request.
        if (!work.aborted)
            ShowNotice(started.reason);
        return;
    }
    work.ShowProgress(GetHWND(), WindowControls(m_pm), QStringLiteral("登录"), nullptr)
        ->SetBusy(QStringLiteral("正在登录…"));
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
    if (PartnerBusy())
        return;

    // The pass reports copies: rows may change on the UI thread while it runs.
    std::vector<ReportItem> items;
    std::vector<int> itemRows;
    std::vector<journal::Camera> itemCameras;
    for (int row : rows) {
        const CameraRow camera = session.Row(row);
        if (camera.row < 0)
            continue;
        items.push_back({camera.row, {camera.cloudId, camera.serialNo, camera.uuid, camera.iccid}});
        itemRows.push_back(camera.row);
        itemCameras.push_back(CameraOf(camera));
    }
    const int total = static_cast<int>(items.size());
    const std::string account = journalState ? journalState->partnerAccount : std::string();

    const kestrel::Result<PartnerWork*> ready = ReadyWork(partnerWork);
    if (!ready) {
        ShowNotice(ready.reason());
        return;
    }
    PartnerWork& work = **ready;
    PartnerSettings partner = ReadPartnerSettings(settings.get());
    partner.accessToken = app.accessToken;
    const kestrel::Outcome started = work.worker->StartUpload(
        std::move(partner), std::move(items),
        [this, itemRows, itemCameras, account, total](size_t index, const ReportOutcome& outcome) {
            // The report reached the partner service whether or not the window still shows
            // it: it is recorded either way, and its row shows it once it is recorded.
            const journal::Event event = ReportEvent(itemCameras[index], account, outcome);
            if (partnerWork->aborted) {
                RecordEvent(event);
                return;
            }
            ShowCellAfterJournal(event, itemRows[index], kMessageColumn, ShortForDisplay(outcome.text), kRowTextColour);
            if (partnerWork->progress)
                partnerWork->progress->SetProgress(static_cast<int>(index) + 1, total);
        },
        // The pass is over for the operator once its last outcome is recorded and shown.
        [this](bool) { AfterJournal([this] { partnerWork->CloseProgress(); }); });
    if (!started) {
        if (!work.aborted)
            ShowNotice(started.reason);
        return;
    }
    // 取消 ends the report in flight at once; its row says it was cancelled, the rows after
    // it keep their texts.
    PartnerWork* running = &work;
    work.ShowProgress(GetHWND(), WindowControls(m_pm), QStringLiteral("上传设备"),
                      [running] { running->worker->Cancel(); })
        ->SetProgress(0, total);
}
