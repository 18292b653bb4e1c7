#pragma once
// The main window: the device list, the search, and the command dispatcher. It conducts;
// the work of each command lives with its subsystem (discovery, camera, partner, label).

#include "camera/CameraSession.h"
#include "mainwnd/CDuiWnd.h"
#include "mainwnd/CKestrelApp.h"
#include "camera/DeviceRecord.h"
#include "mainwnd/SdkMessage.h"
#include "journal/Journal.h"
#include "label/Printing.h"
#include "outcome/Outcome.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CHistoryWnd;
class CPlayWnd;
class QWidget;
class SettingsFile;
struct JournalState;
struct PartnerWork;
class WindowJournal;

class CMainWnd : public CDuiWnd, private DeviceTableListener {
public:
    explicit CMainWnd(CKestrelApp& app);
    // Frees the records and empties the list.
    ~CMainWnd() override;

    // Set-up after the skin is loaded: the device list's columns, the settings, the stored
    // partner account.
    void InitWindow() override;
    // Releases the settings and keeps the window: it goes with its parent frame.
    LRESULT OnClose(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;
    // The search timers.
    void OnTimer(UINT_PTR id, bool& handled) override;
    // WM_QX_STATUS_EVENT: news from the camera back ends waits in the session's inbox.
    LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;
    // The command dispatcher: "click" by the sender's name, "itemactivate" from the list.
    void Notify(TNotifyUI& msg) override;

    // The main window's message box: modal, OK only, caption "提示".
    void ShowNotice(const std::string& text);

    // Sends "click" from the named control as if it had been clicked; false when the skin
    // has no such control.
    bool ClickControl(const std::string& name);
    // Highlights a row of the list and sends "itemactivate" as a double-click on it would;
    // false without a list or for a row out of range.
    bool ActivateItem(int row);

    // Starts the firmware upload to the camera of row `index`: 0 when the SDK took it, else
    // -1 (no list, no such row, a camera not logged in or still upgrading, a refusal).
    int UpgradeDevice(int index, const std::string& path);
    // A status event of a login, as the session's inbox hands them over; dropped without a
    // list.
    void OnStatusEvent(int handle, int event, const std::string& text = {});

    // Prints the label of a camera with these texts and records the print; a refusal or a
    // failure is shown in an error box and returned.
    kestrel::Outcome PrintLabel(const label::CameraLabelTexts& camera);

    // True while a partner login or upload pass runs.
    bool PartnerBusy() const;
    // Ends partner work now: the running request is aborted and nothing more is reported.
    void StopPartnerWork();

    // What the row's tooltip says from the journal: the camera's last recorded outcomes and a
    // changed SIM; empty when the journal knows nothing of it.
    std::string RowToolTip(int row) const;

    // What the window holds, for its frame and its tests to look at.
    CKestrelApp& App() const { return app; }
    // The device list; null when the skin has none (every command on rows is then quiet).
    CListExUI* SearchList() const { return searchList; }
    // The camera session: SDK start-up, the search schedule, the callback inbox and the
    // device list's records and rules.
    CameraSession& Session() { return session; }
    const CameraSession& Session() const { return session; }
    // The instance folder's config.ini; null after the window was closed.
    const SettingsFile* Settings() const { return settings.get(); }
    bool Searching() const { return searching; }
    // The preview window, created on the first preview; null before.
    CPlayWnd* PreviewWnd() const { return previewWnd; }
    // The journal the window records into; null when none could be opened.
    WindowJournal* Journal() const { return journal.get(); }

private:
    // The commands, each with its own checks (the dispatcher only routes to them).
    // Discovery (MainWndDiscovery.cpp): starts or stops the search.
    void OnSearchCommand(CControlUI* button);
    // Firmware upgrade (MainWndUpgrade.cpp).
    void OnBrowseFirmware();
    void OnUploadFirmware();
    // Keeps TIMER_UPGRADE_WATCH running while a camera that took an image is not back.
    void WatchUpgrades();
    // Live preview (MainWndPreview.cpp): opens the preview window on the row's camera.
    void OpenPreview(int row);
    // Stops the preview and forgets its camera: the records are about to be discarded.
    void StopPreview();
    // Partner account (MainWndPartner.cpp). The requests run on a worker thread while a
    // progress dialog shows and the window's controls are disabled; the outcomes come back to
    // the UI thread.
    void OnLoginCommand();
    void OnUploadCommand();
    // ICCID workbook export of every record with an ICCID (MainWndExport.cpp).
    void OnExportCommand();
    // The label of the highlighted row (MainWndPrint.cpp).
    void OnPrintCommand();
    // The journal (MainWndJournal.cpp): every report, upgrade, print, export and camera seen
    // is recorded; the history window shows what was. Opens the instance folder's journal; a
    // failure is told once and the program goes on without one.
    void OpenJournal();
    // Shows the history window (one, reused).
    void OnHistoryCommand();
    // True when the camera's ICCID differs from the last one the journal held for its serial
    // number when the camera was listed; `previous` is that ICCID.
    bool IccidChanged(const DeviceRecord& record, std::string* previous = nullptr) const;

    CKestrelApp& app;
    CListExUI* searchList = nullptr;
    CameraSession session;
    DeviceTable& table = session.Table();
    DeviceRecords& records = table.records;   // record i belongs to row i
    bool searching = false;
    std::unique_ptr<SettingsFile> settings;
    CPlayWnd* previewWnd = nullptr;   // created on the first preview, lives as long as this window
    // The partner login or upload pass running off the UI thread (MainWndPartner.cpp).
    std::unique_ptr<PartnerWork> partnerWork;
    // Null when no journal could be opened. Declared after what its callbacks use.
    std::unique_ptr<JournalState> journalState;
    std::unique_ptr<WindowJournal> journal;
    QPointer<CHistoryWnd> historyWnd;   // created on first use; a child of this window

    // The device table's changes, as rows and cells of the list (MainWndDiscovery.cpp).
    void RowAdded(const DeviceRecord& record) override;
    void CellChanged(const DeviceRecord& record, int column, const std::string& text, uint32_t colour) override;
    void Answered(const DeviceRecord& record, const std::string& text) override;
    // Starts the camera session when it is not running; false after telling the dealer why.
    bool StartSession();
    // The list's highlighted row, -1 for none (or no list).
    int CurrentRow() const;
    // True when rows are ticked; otherwise tells the operator (silent without a list).
    bool CheckTickedRows();

    bool upgradeWatchOn = false;      // TIMER_UPGRADE_WATCH runs

    // Journal steps (MainWndJournal.cpp).
    // Records the event; `shown` runs once it is committed (at once without a journal).
    void RecordEvent(journal::Event event, std::function<void()> shown = {});
    // Runs `then` once everything recorded so far is committed (at once without a journal).
    void AfterJournal(std::function<void()> then);
    // Writes a cell once `event` is committed, unless a newer text reached the cell meanwhile
    // or the row now shows another camera.
    void ShowCellAfterJournal(const journal::Event& event, int row, int column, const std::string& text,
                              uint32_t colour);
    // Notes a write to a cell, so that a deferred older text does not replace it.
    void NoteCellWrite(int row, int column);
    journal::Camera CameraOf(const DeviceRecord& record) const;
    static journal::Camera CameraOf(const CameraRow& row);
    void JournalRowAdded(const DeviceRecord& record);
    // Records the sightings whose wait for the camera's SIM has ended.
    void EndSeenWaits();
    void JournalAddressChanged(const DeviceRecord& record, const std::string& address);
    // A 4G answer the device table has taken in.
    void JournalAnswer(const DeviceRecord& record);
    // The firmware uploads that started for these rows: their outcomes are recorded with the
    // file's digest, computed once, off the UI thread.
    void JournalUpgradesStarted(const std::vector<int>& rows, const std::string& path);
    // True when the text ends a recorded upload: it is then shown once recorded.
    bool JournalUpgradeOutcome(const DeviceRecord& record, const std::string& text, uint32_t colour);
    // Reads the journal's history of a camera for its tooltip (and, the first time after it is
    // listed, the ICCID to compare with).
    void LoadCameraHistory(const std::string& serial);
    // The ICCID cell in the mark colour when the SIM changed.
    void ShowIccidMark(const DeviceRecord& record);
    void ForgetListedCameras();
    // Records the sightings still waiting for their cameras' SIMs.
    void RecordPendingSightings();
    void RecordPrint(const std::string& cloudId, const std::string& serialNo, const std::string& iccid,
                     const std::string& printer, bool ok, const std::string& message);
};
