#pragma once
// The system's default printer as a print device whose page is handed to the print queue
// by the program itself, so that a queue that refuses the job says so, with its reason.

#include <QPrinter>
#include <QString>
#include <QTemporaryFile>

#include <memory>

class QPaintDevice;

namespace label {

// A printer set up as the queue's driver asks (resolution, label stock, margins) whose page
// is written to a private PDF file (mode 0600, removed with the printer) instead of being
// sent when the painter ends.
class SpooledPrinter : public QPrinter {
public:
    // Null when there is no default printer or no private file can be made.
    static std::unique_ptr<SpooledPrinter> OpenDefault();
    ~SpooledPrinter() override;

    // Sends the page, once its painter has ended, to the queue as one job named "printer".
    // Empty when the queue took it, else the print system's reason.
    QString Submit();

private:
    explicit SpooledPrinter(const class QPrinterInfo& info);
    QString queue;   // "queue" or "queue/instance"
    QTemporaryFile spool;
};

}  // namespace label
