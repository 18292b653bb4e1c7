#pragma once
// The print module (PrintSystem.h), opened on first use from the program's module folder.

#include "label/PrintSystem.h"

#include <QString>

#include <string>

class QPaintDevice;
class QWidget;

namespace label {

inline constexpr const char* PRINT_MODULE_FILE = "kestrel-print.so";
// What the dealer reads when the module cannot be opened, before the loader's words in
// parentheses.
inline constexpr const char* PRINT_MODULE_FAILED_TEXT = "无法加载打印模块";

// The print system, the module opened unless that was tried already. Null when it cannot be
// opened, with `error` (when given) set to PRINT_MODULE_FAILED_TEXT and, in parentheses, why.
PrintSystem* Printing(QString* error = nullptr);

// The print system when the module is already open, else null (nothing is opened).
PrintSystem* PrintingIfOpen();

// The printer a page drawn on `device` goes to (PrintSystem::PrinterName); empty for a device
// that is no printer (an image), without opening the module for it.
std::string PrinterName(QPaintDevice* device);

// The page set-up dialog of the default printer: 1 accepted, 0 cancelled, -1 when the module
// cannot be opened (`error` says why).
int PageSetup(QWidget* owner, QString& error);

}  // namespace label
