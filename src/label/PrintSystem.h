#pragma once
// What the program needs of the print system (Qt Print Support over the spooler). It lives in
// a module of its own, kestrel-print.so, opened on first use (Printing.h): a session that never
// prints never loads the print libraries. The module gives one C entry point,
// kestrel_print_system(), returning the one PrintSystem it holds.

#include <QString>

#include <memory>
#include <string>

class QPaintDevice;
class QWidget;

namespace label {

class PrintSystem {
public:
    // The system's default printer as a spooled printer (SpooledPrinter); null when there is
    // no default printer or it cannot be set up.
    virtual std::shared_ptr<QPaintDevice> OpenDefaultPrinter() = 0;
    // Hands a page drawn on a spooled printer from OpenDefaultPrinter to its queue: empty when
    // the queue took it or the device is no spooled printer, else the print system's reason.
    virtual QString Submit(QPaintDevice& device) = 0;
    // The printer a page on `device` (a QPrinter) goes to: the queue's name; for a PDF printer
    // of the program's own choosing, its file; for a spooled printer, the default printer.
    virtual std::string PrinterName(QPaintDevice& device) = 0;
    // The page set-up dialog over the default printer; true when the dealer accepted it.
    virtual bool PageSetup(QWidget* owner) = 0;

protected:
    ~PrintSystem() = default;
};

}  // namespace label

extern "C" label::PrintSystem* kestrel_print_system(void);
