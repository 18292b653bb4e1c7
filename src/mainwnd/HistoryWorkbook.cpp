/*
 * Writes journal events into a new spreadsheet: a heading row from HistoryWorkbookHeadings, then
 * one row per event built by Row in the same column order. Every cell is set to text format before
 * writing, and each value passes through CellText. The first failing step stops all further
 * writes, and its outcome is returned. Once the event count passes its check, the spreadsheet
 * application is quit whatever the result.
 */
#include "mainwnd/HistoryWorkbook.h"

#include "excel/Excel.h"

#include <QDateTime>
#include <QString>

namespace {

// A cell takes at most this many characters.
constexpr qsizetype kMaxCellCharacters = 32767;

// Texts in the journal came from cameras, the partner service and files: a cell gets valid
// UTF-8 without control characters, cut to what a cell holds.
std::string CellText(const std::string& text)
{
    // Invalid UTF-8 turns into replacement characters. Control characters below 0x20 and DEL,
    // including tabs and line breaks, become spaces.
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    // The limit counts UTF-16 units. A cut between a surrogate pair would leave a lone high
    // surrogate: with a pair at 32766–32767, truncating keeps unit 32766, and chop brings the text
    // to 32766 units.
    if (shown.size() > kMaxCellCharacters) {
        shown.truncate(kMaxCellCharacters);
        if (shown.back().isHighSurrogate())
            shown.chop(1);
    }
    return shown.toStdString();
}

std::vector<std::string> Row(const journal::Event& e)
{
    // The 21 entries must stay in step with the 21 headings. Size is filled only for upgrades and
    // count only for exports, so other kinds leave those cells empty rather than showing 0.
    return {LocalTimeText(e.time),
            KindTitle(e.kind),
            e.ok ? "成功" : "失败",
            e.message,
            e.camera.serial,
            e.camera.cloudId,
            e.camera.address,
            e.camera.iccid,
            e.account,
            e.partnerCode,
            e.partnerMessage,
            e.file,
            e.sha256,
            e.kind == journal::Kind::Upgrade ? std::to_string(e.size) : std::string(),
            e.versionBefore,
            e.versionAfter,
            e.printer,
            e.workbook,
            e.kind == journal::Kind::Export ? std::to_string(e.count) : std::string(),
            e.previousIccid,
            e.instance};
}

}  // namespace

const std::vector<std::string>& HistoryWorkbookHeadings()
{
    static const std::vector<std::string> headings = {
        "时间",   "类型",     "结果",     "消息",     "序列号",   "云ID",   "地址",
        "ICCID",  "平台账号", "平台代码", "平台消息", "固件文件", "SHA-256", "文件大小",
        "升级前版本", "升级后版本", "打印机", "工作簿", "导出数量", "原ICCID", "程序"};
    return headings;
}

std::string KindTitle(journal::Kind kind)
{
    switch (kind) {
    case journal::Kind::Report:
        return "上报平台";
    case journal::Kind::Upgrade:
        return "固件升级";
    case journal::Kind::Print:
        return "打印标签";
    case journal::Kind::Export:
        return "导出ICCID";
    case journal::Kind::Seen:
        return "发现设备";
    case journal::Kind::IccidChange:
        return "更换SIM卡";
    }
    // A kind outside the switch gets an empty title.
    return {};
}

std::string LocalTimeText(int64_t time)
{
    return QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

kestrel::Outcome WriteHistoryWorkbook(const std::string& path, const std::vector<journal::Event>& events)
{
    // An oversized event list is refused before any spreadsheet is started.
    if (static_cast<int64_t>(events.size()) > kHistoryWorkbookMaxEvents)
        return kestrel::Outcome::Fail("事件太多，一个工作簿最多 " + std::to_string(kHistoryWorkbookMaxEvents) + " 条");
    excel::Application application;
    excel::Workbook& book = application.GetWorkbooks().Add();
    excel::Worksheet* sheet = book.GetWorksheets().Item(1);
    kestrel::Outcome status = sheet->SetName("历史记录");
    excel::Range cells = sheet->Cells();
    // The text format "@" keeps values such as long ICCIDs exactly as written instead of letting
    // them turn into numbers.
    if (status.ok)
        status = cells.SetNumberFormat("@");
    const std::vector<std::string>& headings = HistoryWorkbookHeadings();
    for (size_t c = 0; status.ok && c < headings.size(); ++c)
        status = cells.SetItem(1, static_cast<int>(c) + 1, headings[c]);
    int row = 2;
    for (const journal::Event& event : events) {
        const std::vector<std::string> texts = Row(event);
        for (size_t c = 0; status.ok && c < texts.size(); ++c) {
            // Empty texts are skipped, so their cells stay blank.
            if (!texts[c].empty())
                status = cells.SetItem(row, static_cast<int>(c) + 1, CellText(texts[c]));
        }
        if (!status.ok)
            break;
        ++row;
    }
    if (status.ok)
        status = book.SaveCopyAs(path);
    // Quit also runs after a failed write, so the application is closed either way.
    application.Quit();
    return status;
}
