/*
 * Helpers for kestrel-cli. They resolve a command's instance folder and open its journal, writing
 * notices and errors to standard error prefixed with the command name. They also record events and
 * label prints, reporting any refusal there.
 */
#include "cli/CliJournal.h"

#include "app/InstanceFolder.h"
#include "label/LabelRenderer.h"
#include "win/CodePage.h"

#include <QCoreApplication>
#include <QPrinterInfo>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace cli {

std::string InstanceHome(const std::string& homeOption)
{
    if (!homeOption.empty())
        return homeOption;
    return DefaultInstanceBase(QCoreApplication::applicationDirPath().toStdString());
}

std::unique_ptr<journal::Journal> OpenJournalToRecord(const std::string& homeOption, const char* command)
{
    const std::string home = InstanceHome(homeOption);
    // Only the default folder is created. A failure is ignored here and surfaces as
    // Journal::Open's reason.
    if (homeOption.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(home, ec);
    }
    std::string notice;
    auto opened = journal::Journal::Open(home, "kestrel-cli", &notice);
    // The notice is printed even when the journal then opens. Control characters are escaped so
    // the terminal shows them as text.
    if (!notice.empty())
        std::fprintf(stderr, "%s: %s\n", command, win::EscapeControls(notice).c_str());
    if (!opened) {
        std::fprintf(stderr, "%s: %s\n", command, win::EscapeControls(opened.reason()).c_str());
        return nullptr;
    }
    return std::move(opened).value();
}

bool RecordEvent(journal::Journal& j, const journal::Event& event, const char* command)
{
    const journal::Outcome o = j.Record(event);
    if (!o.ok)
        std::fprintf(stderr, "%s: 未记入日志：%s\n", command, win::EscapeControls(o.reason).c_str());
    return o.ok;
}

bool RecordPrint(journal::Journal& j, const journal::Camera& camera, const label::PrintOutcome& printed,
                 const char* command)
{
    using Status = label::PrintOutcome::Status;
    // Without a printer there is nothing to record, and this counts as success.
    if (printed.status == Status::NoPrinter)
        return true;
    journal::Event event;
    event.kind = journal::Kind::Print;
    event.camera = camera;
    // The printer's name is read when the event is recorded, as the current default printer.
    event.printer = QPrinterInfo::defaultPrinterName().toStdString();
    event.ok = printed.status == Status::Printed;
    // Printed and NotStarted get fixed texts. Any other status records the outcome's refusal text.
    event.message = printed.status == Status::Printed     ? "已送往打印机"
                    : printed.status == Status::NotStarted ? "打印机没有开始打印"
                                                          : printed.refusal.toStdString();
    return RecordEvent(j, event, command);
}

}  // namespace cli
