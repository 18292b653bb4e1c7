/*
 * Builds the history window's filter controls and event table, and reads the journal through
 * WindowJournal::Read, which takes a function run against the journal and a callback that gets its
 * result. Query and Export both start from ReadFilter. Query caps the read at kShownEvents and
 * numbers each request, so only the newest answer fills events_ and matching_, which ShowEvents
 * turns into rows and a count line. Export reads up to kHistoryWorkbookMaxEvents and hands the
 * events to Work to write the workbook; exporting_ stops a second export meanwhile. Each callback
 * holds a QPointer and does nothing once the window is gone.
 */
#include "mainwnd/CHistoryWnd.h"

#include "mainwnd/HistoryWorkbook.h"
#include "mainwnd/WindowJournal.h"
#include "mfc/Modal.h"

#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <optional>

namespace {

// Kinds as the filter offers them: all, then each kind.
const journal::Kind kKinds[] = {journal::Kind::Report, journal::Kind::Upgrade, journal::Kind::Print,
                                journal::Kind::Export, journal::Kind::Seen,    journal::Kind::IccidChange};

// Headings in the order ShowEvents fills its cells. The table's column count comes from this
// array, so the two must change together.
const char* const kColumns[] = {"时间", "类型", "结果", "序列号", "ICCID", "云ID", "地址", "详情"};

// The journal's strings are taken as UTF-8.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// What the table's last column says about an event, by its kind.
std::string Details(const journal::Event& e)
{
    // Starts from the event's message and appends each non-empty part after a full-width
    // semicolon, so a separator only ever sits between two non-empty pieces. Example: an Upgrade
    // with no message, file "a.bin", version before "1.0" and none after gives "a.bin；版本 1.0 → ?".
    std::string text = e.message;
    auto add = [&text](const std::string& part) {
        if (!part.empty())
            text += (text.empty() ? "" : "；") + part;
    };
    switch (e.kind) {
    case journal::Kind::Report:
        add(e.account.empty() ? std::string() : "账号 " + e.account);
        break;
    case journal::Kind::Upgrade:
        add(e.file);
        // The version part shows when either side is known, and an unknown side prints as "?".
        if (!e.versionBefore.empty() || !e.versionAfter.empty())
            add("版本 " + (e.versionBefore.empty() ? "?" : e.versionBefore) + " → " +
                (e.versionAfter.empty() ? "?" : e.versionAfter));
        add(e.sha256.empty() ? std::string() : "SHA-256 " + e.sha256);
        break;
    case journal::Kind::Print:
        add(e.printer.empty() ? std::string() : "打印机 " + e.printer);
        break;
    case journal::Kind::Export:
        add(e.workbook);
        // The count is always added, even when it is 0, because add only skips empty text.
        add("数量 " + std::to_string(e.count));
        break;
    case journal::Kind::IccidChange:
        add(e.previousIccid.empty() ? std::string() : "原ICCID " + e.previousIccid);
        break;
    // A Seen event shows its message alone.
    case journal::Kind::Seen:
        break;
    }
    return text;
}

// A day "YYYY-MM-DD", or empty; false for anything else.
bool ReadDay(const QLineEdit* edit, std::string& day)
{
    // A blank box means no bound and succeeds with an empty day.
    const QString text = edit->text().trimmed();
    day.clear();
    if (text.isEmpty())
        return true;
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return false;
    // A date that parses is written back as yyyy-MM-dd, so ReadFilter can compare two days as
    // plain strings.
    day = date.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    return true;
}

// Carries one read back to its callback: one outcome for both steps, the events fetched, and the
// count of all matches.
struct Found {
    journal::Outcome outcome;
    std::vector<journal::Event> events;
    int64_t count = 0;
};

Found Run(const journal::Journal& journal, const journal::Filter& filter)
{
    Found found;
    // The count runs first. If it fails, the fetch is skipped and the events stay empty.
    found.outcome = journal.Count(filter, found.count);
    if (found.outcome.ok)
        found.outcome = journal.Query(filter, found.events);
    return found;
}

}  // namespace

// The window is a QDialog but has its own title bar with minimize, maximize and close buttons.
// Every widget is created as a child of the window, so Qt frees them along with it.
CHistoryWnd::CHistoryWnd(WindowJournal& journal, QWidget* owner)
    : QDialog(owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                         Qt::WindowCloseButtonHint),
      journal_(journal)
{
    setObjectName(QStringLiteral("historyWnd"));
    setWindowTitle(QStringLiteral("历史记录"));
    resize(980, 600);

    serial_ = new QLineEdit(this);
    serial_->setObjectName(QStringLiteral("serialFilter"));
    serial_->setPlaceholderText(QStringLiteral("全部"));
    iccid_ = new QLineEdit(this);
    iccid_->setObjectName(QStringLiteral("iccidFilter"));
    iccid_->setPlaceholderText(QStringLiteral("全部"));
    kind_ = new QComboBox(this);
    kind_->setObjectName(QStringLiteral("kindFilter"));
    kind_->addItem(QStringLiteral("全部"));
    // Each kind item stores KindName as its data, which ReadFilter maps back with KindFromName.
    // Item 0, "全部", sets no kind.
    for (journal::Kind kind : kKinds)
        kind_->addItem(Q(KindTitle(kind)), QString::fromLatin1(journal::KindName(kind)));
    outcome_ = new QComboBox(this);
    outcome_->setObjectName(QStringLiteral("outcomeFilter"));
    // Index 0 means no outcome filter, 1 means success and 2 means failure, as ReadFilter reads
    // them.
    outcome_->addItems({QStringLiteral("全部"), QStringLiteral("成功"), QStringLiteral("失败")});
    since_ = new QLineEdit(this);
    since_->setObjectName(QStringLiteral("sinceFilter"));
    since_->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    until_ = new QLineEdit(this);
    until_->setObjectName(QStringLiteral("untilFilter"));
    until_->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    queryBtn_ = new QPushButton(QStringLiteral("查询"), this);
    queryBtn_->setObjectName(QStringLiteral("queryBtn"));
    // The default button, so pressing Enter in the dialog runs the query.
    queryBtn_->setDefault(true);
    exportBtn_ = new QPushButton(QStringLiteral("导出..."), this);
    exportBtn_->setObjectName(QStringLiteral("exportBtn"));
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("countLabel"));

    auto* filters = new QGridLayout;
    filters->addWidget(new QLabel(QStringLiteral("序列号"), this), 0, 0);
    filters->addWidget(serial_, 0, 1);
    filters->addWidget(new QLabel(QStringLiteral("ICCID"), this), 0, 2);
    filters->addWidget(iccid_, 0, 3);
    filters->addWidget(new QLabel(QStringLiteral("类型"), this), 0, 4);
    filters->addWidget(kind_, 0, 5);
    filters->addWidget(new QLabel(QStringLiteral("结果"), this), 1, 0);
    filters->addWidget(outcome_, 1, 1);
    filters->addWidget(new QLabel(QStringLiteral("起始日期"), this), 1, 2);
    filters->addWidget(since_, 1, 3);
    filters->addWidget(new QLabel(QStringLiteral("结束日期"), this), 1, 4);
    filters->addWidget(until_, 1, 5);
    filters->addWidget(queryBtn_, 0, 6);
    filters->addWidget(exportBtn_, 1, 6);

    table_ = new QTableWidget(0, static_cast<int>(std::size(kColumns)), this);
    table_->setObjectName(QStringLiteral("eventTable"));
    QStringList headings;
    for (const char* heading : kColumns)
        headings << QString::fromUtf8(heading);
    table_->setHorizontalHeaderLabels(headings);
    // The cells are read-only, and a click selects the whole row.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setStretchLastSection(true);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(count_);
    layout->addWidget(table_, 1);

    connect(queryBtn_, &QPushButton::clicked, this, [this] { Query(); });
    connect(exportBtn_, &QPushButton::clicked, this, [this] { Export(); });
    // Pressing Enter in any text filter also queries.
    for (QLineEdit* edit : {serial_, iccid_, since_, until_})
        connect(edit, &QLineEdit::returnPressed, this, [this] { Query(); });
}

void CHistoryWnd::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The first query waits for the first show rather than running in the constructor, and later
    // shows do not repeat it.
    if (!shownOnce_) {
        shownOnce_ = true;
        Query();
    }
}

kestrel::Result<journal::Filter> CHistoryWnd::ReadFilter() const
{
    journal::Filter filter;
    filter.serial = serial_->text().trimmed().toStdString();
    filter.iccid = iccid_->text().trimmed().toStdString();
    if (kind_->currentIndex() > 0)
        filter.kind = journal::KindFromName(kind_->currentData().toString().toStdString());
    // For index 0, filter.ok stays unset, so both outcomes match.
    if (outcome_->currentIndex() > 0)
        filter.ok = outcome_->currentIndex() == 1;
    // Both days must read before the range is checked. The date in the message is only an example.
    if (!ReadDay(since_, filter.since) || !ReadDay(until_, filter.until))
        return kestrel::Outcome::Fail("日期应写作 YYYY-MM-DD，例如 2026-12-14");
    // Equal days pass, giving a range of a single day.
    if (!filter.since.empty() && !filter.until.empty() && filter.since > filter.until)
        return kestrel::Outcome::Fail("起始日期不能晚于结束日期");
    return filter;
}

void CHistoryWnd::Query()
{
    kestrel::Result<journal::Filter> read = ReadFilter();
    if (!read) {
        mfc::MessageBox(this, Q(read.reason()), QStringLiteral("提示"));
        return;
    }
    journal::Filter filter = std::move(read).value();
    // The table's read is capped, while the separate count still covers every match.
    filter.limit = kShownEvents;
    // Example: two quick clicks number the reads 1 and 2. When read 1 returns, it lowers queries_
    // but is dropped, because lastQuery_ is already 2.
    const uint64_t query = ++lastQuery_;
    ++queries_;
    count_->setText(QStringLiteral("正在查询…"));
    QPointer<CHistoryWnd> self(this);
    journal_.Read<Found>([filter](const journal::Journal& j) { return Run(j, filter); },
                         [self, query](Found found) {
                             // The window may be gone by the time the read returns.
                             if (!self)
                                 return;
                             // This is lowered for every answer, stale ones included, so Busy
                             // turns false only when no read is pending.
                             --self->queries_;
                             if (query != self->lastQuery_)
                                 return;  // a newer query is on its way
                             // A failed read empties the table and puts the reason in the count
                             // line, not in a box.
                             if (!found.outcome.ok) {
                                 self->events_.clear();
                                 self->matching_ = 0;
                                 self->ShowEvents();
                                 self->count_->setText(QStringLiteral("查询失败：") + Q(found.outcome.reason));
                                 return;
                             }
                             self->events_ = std::move(found.events);
                             self->matching_ = found.count;
                             self->ShowEvents();
                         });
}

void CHistoryWnd::ShowEvents()
{
    // Setting the row count to zero first discards the old items before the new rows are filled.
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(events_.size()));
    int row = 0;
    for (const journal::Event& e : events_) {
        const std::string cells[] = {LocalTimeText(e.time), KindTitle(e.kind), e.ok ? "成功" : "失败",
                                     e.camera.serial,       e.camera.iccid,    e.camera.cloudId,
                                     e.camera.address,      Details(e)};
        for (int c = 0; c < static_cast<int>(std::size(cells)); ++c)
            table_->setItem(row, c, new QTableWidgetItem(Q(cells[c])));
        ++row;
    }
    table_->resizeColumnsToContents();
    QString text = QStringLiteral("共 %1 条").arg(matching_);
    // Example: with 1500 matches and 1000 shown, the line reads "共 1500 条，显示最新的 1000 条".
    if (matching_ > static_cast<int64_t>(events_.size()))
        text += QStringLiteral("，显示最新的 %1 条").arg(events_.size());
    count_->setText(text);
}

void CHistoryWnd::Export()
{
    // Only one export runs at a time. The button also stays disabled until the export's last
    // callback.
    if (exporting_)
        return;
    kestrel::Result<journal::Filter> read = ReadFilter();
    if (!read) {
        mfc::MessageBox(this, Q(read.reason()), QStringLiteral("提示"));
        return;
    }
    journal::Filter filter = std::move(read).value();
    // The suggested file name carries today's date. An empty answer means the user cancelled, and
    // nothing starts.
    const QString name = QStringLiteral("历史记录-%1.xlsx").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    const QString chosen = mfc::GetSaveFileName(this, QStringLiteral("Excel 工作簿(*.xlsx)|*.xlsx||"),
                                                QStringLiteral("xlsx"), name);
    if (chosen.isEmpty())
        return;
    const std::string path = chosen.toStdString();
    // The export reads up to its own cap instead of the table's.
    filter.limit = kHistoryWorkbookMaxEvents;
    exporting_ = true;
    exportBtn_->setEnabled(false);
    QPointer<CHistoryWnd> self(this);
    // The journal is captured by pointer for the second step; the constructor requires it to
    // outlive the window.
    WindowJournal* journal = &journal_;
    journal_.Read<Found>(
        [filter](const journal::Journal& j) { return Run(j, filter); },
        [self, journal, path](Found found) {
            if (!self)
                return;
            // A failed read ends the export here, so the flag and the button are reset before the
            // box shows.
            if (!found.outcome.ok) {
                self->exporting_ = false;
                self->exportBtn_->setEnabled(true);
                mfc::MessageBox(self, QStringLiteral("导出失败：") + Q(found.outcome.reason), QStringLiteral("提示"));
                return;
            }
            const int64_t written = static_cast<int64_t>(found.events.size());
            const int64_t matching = found.count;
            // The events move into a shared vector, so the write step's function holds them
            // without copying the vector.
            auto events = std::make_shared<std::vector<journal::Event>>(std::move(found.events));
            // The workbook is written in a second step, and exporting_ stays set until that step's
            // callback runs.
            journal->Work<kestrel::Outcome>([path, events] { return WriteHistoryWorkbook(path, *events); },
                                       [self, path, written, matching](kestrel::Outcome saved) {
                                           if (!self)
                                               return;
                                           self->exporting_ = false;
                                           self->exportBtn_->setEnabled(true);
                                           QString text;
                                           if (!saved) {
                                               text = QStringLiteral("导出失败：") + Q(saved.reason);
                                           } else {
                                               text = QStringLiteral("导出完成,导出数量=%1\n%2").arg(written).arg(Q(path));
                                               // When more events match than were written, the
                                               // message adds how many matched and that only the
                                               // newest were exported.
                                               if (matching > written)
                                                   text += QStringLiteral("\n共 %1 条，只导出了最新的 %2 条")
                                                               .arg(matching)
                                                               .arg(written);
                                           }
                                           mfc::MessageBox(self, text, QStringLiteral("提示"));
                                       });
        });
}
