// The main window's side of the journal: what it records of the cameras it lists and of the
// commands run on them, and what the list shows from it (the row's tooltip, the changed-SIM
// mark). Every write and read runs on the journal's thread; results come back as queued calls.

#include "mainwnd/CMainWnd.h"

#include "camera/SdkBackend.h"

#include "camera/CameraRules.h"
#include "camera/FirmwareUpgrade.h"
#include "mainwnd/CHistoryWnd.h"
#include "mainwnd/MainWndJournal.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTableView>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr const char* kProgram = "kestrel";
// How long a listed camera's sighting waits for its 4G answer, so that it is recorded with
// its SIM; a camera that does not answer by then is recorded without one.
constexpr int kSeenWaitMs = 15000;

journal::Event SeenEvent(const journal::Camera& camera)
{
    journal::Event seen;
    seen.kind = journal::Kind::Seen;
    seen.camera = camera;
    seen.ok = true;
    return seen;
}

// Shows the journal's lines about a row's camera as the row's tooltip, after whatever tooltip
// the cell has of its own.
class RowToolTips : public QObject {
public:
    RowToolTips(CMainWnd& wnd, QTableView* view) : QObject(view), wnd(wnd), view(view) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip || watched != view->viewport())
            return false;
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = view->indexAt(help->pos());
        if (!index.isValid())
            return false;
        const QString lines = QString::fromStdString(wnd.RowToolTip(index.row()));
        if (lines.isEmpty())
            return false;
        const QString own = index.data(Qt::ToolTipRole).toString();
        QToolTip::showText(help->globalPos(), own.isEmpty() ? lines : own + QLatin1Char('\n') + lines, view);
        return true;
    }

private:
    CMainWnd& wnd;
    QTableView* view;
};

}  // namespace

void CMainWnd::OpenJournal()
{
    if (!journalState)
        journalState = std::make_unique<JournalState>();
    if (journal || app.instancePath.empty())
        return;
    std::string notice;
    kestrel::Result<std::unique_ptr<WindowJournal>> opened = WindowJournal::Open(app.instancePath, kProgram, &notice);
    std::string told;
    if (!opened) {
        told = "历史记录无法打开，本次运行不做记录：" + opened.reason();
    } else {
        journal = std::move(opened).value();
        told = notice;
    }
    if (!told.empty()) {
        // Queued: the box comes up over a window that is already there.
        QTimer::singleShot(0, GetHWND(), [this, told] { ShowNotice(told); });
    }
    if (searchList && searchList->GetView())
        searchList->GetView()->viewport()->installEventFilter(new RowToolTips(*this, searchList->GetView()));
}

void CMainWnd::RecordEvent(journal::Event event, std::function<void()> shown)
{
    if (!journal) {
        if (shown)
            shown();
        return;
    }
    // What the row's tooltip says follows each outcome recorded for a listed camera.
    std::string reload;
    if (event.kind != journal::Kind::Seen && journalState->cameras.count(event.camera.serial))
        reload = event.camera.serial;
    journal->Record(std::move(event), [this, shown = std::move(shown), reload](const journal::Outcome& outcome) {
        if (!outcome.ok && !journalState->failureTold) {
            journalState->failureTold = true;
            ShowNotice("历史记录写入失败：" + outcome.reason);
        }
        if (shown)
            shown();
        if (!reload.empty())
            LoadCameraHistory(reload);
    });
}

void CMainWnd::AfterJournal(std::function<void()> then)
{
    if (journal)
        journal->AfterRecorded(std::move(then));
    else
        then();
}

void CMainWnd::NoteCellWrite(int row, int column)
{
    if (journalState)
        journalState->cellWrites[{row, column}] = ++journalState->lastWrite;
}

void CMainWnd::ShowCellAfterJournal(const journal::Event& event, int row, int column, const std::string& text,
                                    uint32_t colour)
{
    if (!journalState) {
        if (searchList)
            searchList->SetItemText(row, column, text, colour);
        return;
    }
    NoteCellWrite(row, column);
    const uint64_t write = journalState->lastWrite;
    const std::string serial = event.camera.serial;
    RecordEvent(event, [this, row, column, text, colour, write, serial] {
        const auto it = journalState->cellWrites.find({row, column});
        if (it == journalState->cellWrites.end() || it->second != write)
            return;  // a newer text stands, or the rows went with a new search
        if (!searchList || row < 0 || static_cast<size_t>(row) >= records.size() || !records[row] ||
            FieldText(records[row]->entry.serialNo) != serial)
            return;
        searchList->SetItemText(row, column, text, colour);
    });
}

journal::Camera CMainWnd::CameraOf(const DeviceRecord& record) const
{
    journal::Camera camera;
    camera.serial = FieldText(record.entry.serialNo);
    camera.cloudId = FieldText(record.entry.p2pId);
    camera.address = FieldText(record.entry.ipAddress);
    if (record.net4gValid)
        camera.iccid = FieldText(record.net4g.ICCID);
    return camera;
}

journal::Camera CMainWnd::CameraOf(const CameraRow& row)
{
    journal::Camera camera;
    camera.serial = row.serialNo;
    camera.cloudId = row.cloudId;
    camera.address = row.address;
    camera.iccid = row.iccid;
    return camera;
}

void CMainWnd::JournalRowAdded(const DeviceRecord& record)
{
    if (!journal)
        return;
    const journal::Camera camera = CameraOf(record);
    if (camera.serial.empty())
        return;
    // The history is read before this sighting is recorded: it holds the ICCID of the last
    // time, which the SIM the camera answers with is compared to.
    ListedCamera& listed = journalState->cameras[camera.serial];
    listed.seenPending = true;
    listed.listedAs = camera;
    LoadCameraHistory(camera.serial);
    journalState->seenWaits.push_back(
        {std::chrono::steady_clock::now() + std::chrono::milliseconds(kSeenWaitMs), camera.serial,
         journalState->listing});
    if (!journalState->seenTimer) {
        journalState->seenTimer = std::make_unique<QTimer>();
        journalState->seenTimer->setSingleShot(true);
        // Like the window's other work, it stops with the window.
        QObject::connect(journalState->seenTimer.get(), &QTimer::timeout, GetHWND(), [this] { EndSeenWaits(); });
    }
    if (!journalState->seenTimer->isActive())
        journalState->seenTimer->start(kSeenWaitMs);
}

void CMainWnd::EndSeenWaits()
{
    auto& waits = journalState->seenWaits;
    const auto now = std::chrono::steady_clock::now();
    while (!waits.empty() && waits.front().due <= now) {
        const SeenWait wait = std::move(waits.front());
        waits.pop_front();
        if (wait.listing != journalState->listing)
            continue;  // recorded when the list was emptied
        const auto it = journalState->cameras.find(wait.serial);
        if (it == journalState->cameras.end() || !it->second.seenPending)
            continue;
        it->second.seenPending = false;
        const DeviceRecord* record = records.FindBySerial(wait.serial);
        RecordEvent(SeenEvent(record ? CameraOf(*record) : it->second.listedAs));
    }
    if (!waits.empty()) {
        // The timer may fire a little early; it is then started again for what is left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(waits.front().due - now);
        journalState->seenTimer->start(static_cast<int>(std::max<int64_t>(left.count(), 1)));
    }
}

void CMainWnd::JournalAddressChanged(const DeviceRecord& record, const std::string& address)
{
    if (!journal)
        return;
    journal::Camera camera = CameraOf(record);
    camera.address = address;
    if (camera.serial.empty())
        return;
    const auto it = journalState->cameras.find(camera.serial);
    if (it != journalState->cameras.end() && it->second.seenPending) {
        it->second.listedAs = camera;   // its sighting is still to be recorded
        return;
    }
    RecordEvent(SeenEvent(camera));
}

void CMainWnd::JournalAnswer(const DeviceRecord& record)
{
    const std::string serial = FieldText(record.entry.serialNo);
    if (!journalState || serial.empty())
        return;
    ListedCamera& camera = journalState->cameras[serial];
    // The version as the table read it from this answer: the answer is parsed once.
    const std::string firmware = table.FirmwareSeen(record);
    if (!firmware.empty())
        camera.firmware = firmware;
    ++camera.answers;
    const bool hasSim = record.net4gValid && record.net4g.ICCID[0] != '\0';
    // A sighting with a SIM is recorded at every answer (the journal keeps what is new); one
    // without, only as the camera's first.
    if (!hasSim && !camera.seenPending)
        return;
    camera.seenPending = false;
    RecordEvent(SeenEvent(CameraOf(record)));
}

void CMainWnd::JournalUpgradesStarted(const std::vector<int>& rows, const std::string& path)
{
    if (!journal || rows.empty())
        return;
    auto batch = std::make_shared<UpgradeBatch>();
    batch->path = path;
    const size_t slash = path.find_last_of('/');
    batch->file = slash == std::string::npos ? path : path.substr(slash + 1);
    for (int row : rows) {
        if (row < 0 || static_cast<size_t>(row) >= records.size() || !records[row])
            continue;
        const std::string serial = FieldText(records[row]->entry.serialNo);
        const ListedCamera& camera = journalState->cameras[serial];
        journalState->upgrades[serial] = UpgradeRun{batch, camera.firmware, camera.answers};
    }
    const std::atomic<bool>* stop = &journal->Stopping();
    journal->Work<FileDigest>([path, stop] { return DigestFile(path, stop); },
                              [batch](FileDigest digest) {
                                  batch->digest = std::move(digest);
                                  batch->digested = true;
                                  for (auto& record : std::exchange(batch->waiting, {}))
                                      record();
                              });
}

bool CMainWnd::JournalUpgradeOutcome(const DeviceRecord& record, const std::string& text, uint32_t colour)
{
    if (!journalState || record.upgradePending)
        return false;
    const std::string serial = FieldText(record.entry.serialNo);
    const auto it = journalState->upgrades.find(serial);
    if (it == journalState->upgrades.end())
        return false;
    const UpgradeRun run = std::move(it->second);
    journalState->upgrades.erase(it);

    journal::Event event;
    event.kind = journal::Kind::Upgrade;
    event.camera = CameraOf(record);
    event.ok = text == kTextUpgradeDone;
    event.message = text;
    event.file = run.batch->file;
    event.versionBefore = run.versionBefore;
    const ListedCamera& camera = journalState->cameras[serial];
    if (camera.answers > run.answersAtStart && camera.firmware != run.versionBefore)
        event.versionAfter = camera.firmware;
    const int row = record.row;
    // The text is written once recorded; a newer one written meanwhile stands.
    NoteCellWrite(row, kColumnMessage);
    const uint64_t write = journalState->lastWrite;
    // Runs once the batch's digest is known: the batch is alive then (it is not kept by its
    // own waiting list).
    auto recordIt = [this, event, row, text, colour, write, batch = run.batch.get()]() mutable {
        event.sha256 = batch->digest.sha256;
        event.size = batch->digest.size;
        if (journalState->cellWrites[{row, kColumnMessage}] == write)
            ShowCellAfterJournal(event, row, kColumnMessage, text, colour);
        else
            RecordEvent(std::move(event));
    };
    if (run.batch->digested)
        recordIt();
    else
        run.batch->waiting.push_back(std::move(recordIt));
    return true;
}

void CMainWnd::LoadCameraHistory(const std::string& serial)
{
    if (!journal || serial.empty())
        return;
    struct Read {
        journal::Outcome outcome;
        journal::CameraHistory history;
    };
    const uint64_t listing = journalState->listing;
    journal->Read<Read>(
        [serial](const journal::Journal& j) {
            Read r;
            r.outcome = j.History(serial, r.history);
            return r;
        },
        [this, serial, listing](Read r) {
            const auto it = journalState->cameras.find(serial);
            if (listing != journalState->listing || it == journalState->cameras.end() || !r.outcome.ok)
                return;  // no longer listed, or nothing to show
            ListedCamera& camera = it->second;
            if (!camera.loaded) {
                camera.loaded = true;
                camera.listedIccid = r.history.lastIccid;
            }
            camera.lastOutcomes = std::move(r.history.lastOutcomes);
            if (DeviceRecord* record = records.FindBySerial(serial))
                ShowIccidMark(*record);
        });
}

bool CMainWnd::IccidChanged(const DeviceRecord& record, std::string* previous) const
{
    if (!journalState || !record.net4gValid || record.net4g.ICCID[0] == '\0')
        return false;
    const auto it = journalState->cameras.find(FieldText(record.entry.serialNo));
    if (it == journalState->cameras.end() || !it->second.loaded || it->second.listedIccid.empty())
        return false;
    if (it->second.listedIccid == FieldText(record.net4g.ICCID))
        return false;
    if (previous)
        *previous = it->second.listedIccid;
    return true;
}

void CMainWnd::ShowIccidMark(const DeviceRecord& record)
{
    if (searchList && IccidChanged(record))
        searchList->SetItemText(record.row, kColumnIccid, FieldText(record.net4g.ICCID), kIccidChangedColour);
}

std::string CMainWnd::RowToolTip(int row) const
{
    if (!journalState || row < 0 || static_cast<size_t>(row) >= records.size() || !records[row])
        return {};
    const DeviceRecord& record = *records[row];
    std::string text;
    std::string previous;
    if (IccidChanged(record, &previous))
        text = "SIM卡已更换，原ICCID " + previous;
    const auto it = journalState->cameras.find(FieldText(record.entry.serialNo));
    if (it != journalState->cameras.end()) {
        for (const std::string& line : it->second.lastOutcomes)
            text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

void CMainWnd::ForgetListedCameras()
{
    if (!journalState)
        return;
    RecordPendingSightings();
    ++journalState->listing;
    journalState->seenWaits.clear();
    journalState->cameras.clear();
    journalState->upgrades.clear();
    journalState->cellWrites.clear();
}

void CMainWnd::RecordPendingSightings()
{
    if (!journalState || !journal)
        return;
    for (auto& [serial, camera] : journalState->cameras) {
        if (camera.seenPending) {
            camera.seenPending = false;
            journal->Record(SeenEvent(camera.listedAs));
        }
    }
}

void CMainWnd::OnHistoryCommand()
{
    if (!journal) {
        ShowNotice("历史记录不可用：本次运行没有打开历史记录。");
        return;
    }
    if (!historyWnd)
        historyWnd = new CHistoryWnd(*journal, GetHWND());
    historyWnd->show();
    historyWnd->raise();
    historyWnd->activateWindow();
}
