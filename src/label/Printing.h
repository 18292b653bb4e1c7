#pragma once
// The print module (PrintSystem.h), opened on first use from the program's module folder.

#include "label/PrintSystem.h"
#include "outcome/Outcome.h"

#include <QString>

#include <string>

class LabelConfig;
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

// The texts of one camera that its label carries.
struct CameraLabelTexts {
    std::string cloudId;
    std::string serialNo;
    std::string iccid;
};

// What the dealer reads when the QR code of a label cannot be made (a cloud id too long).
inline constexpr const char* PRINT_QR_FAILED_TEXT = "生成二维码失败请重试";

// Prints one row of the camera's labels with layout `cfg` on the default print device
// (OpenPrintDevice), dated today; the QR code carries QrText(cfg, appUrl, cloudId) and is
// made afresh for every print. Refusals come before any printer is asked, in this order:
// CheckPrintTexts's, then PRINT_QR_FAILED_TEXT. After that: PRINT_NO_PRINTER_TEXT, or
// PRINT_REFUSED_TEXT with the print system's reason. `job` (when given) tells whether a print
// device was asked for, and the printer the page went to (empty when none was reached).
struct PrintJob {
    bool started = false;
    std::string printer;
};
kestrel::Outcome PrintCameraLabel(const LabelConfig& cfg, const std::string& appUrl, const CameraLabelTexts& camera,
                                  PrintJob* job = nullptr);

}  // namespace label
