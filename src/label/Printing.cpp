#include "label/Printing.h"

#include "module/OwnModule.h"

#include <QPaintDevice>

#include <atomic>
#include <mutex>

namespace label {

namespace {

struct Loaded {
    std::once_flag once;
    std::atomic<PrintSystem*> system{nullptr};
    QString error;
};

Loaded& State()
{
    static Loaded state;
    return state;
}

void Open(Loaded& state)
{
    const kestrel::Result<void*> module = modules::OpenOwnModule(PRINT_MODULE_FILE);
    const kestrel::Result<void*> entry =
        module ? modules::ModuleSymbol(*module, "kestrel_print_system") : kestrel::Result<void*>(module.outcome());
    std::string why = entry.reason();
    PrintSystem* system = entry ? reinterpret_cast<decltype(&kestrel_print_system)>(*entry)() : nullptr;
    if (entry && !system)
        why = "kestrel_print_system: no print system";
    if (!system) {
        state.error = QString::fromUtf8(PRINT_MODULE_FAILED_TEXT) + QString::fromUtf8("（") +
                      QString::fromStdString(why) + QString::fromUtf8("）");
        return;
    }
    state.system = system;
}

}  // namespace

PrintSystem* Printing(QString* error)
{
    Loaded& state = State();
    std::call_once(state.once, [&state] { Open(state); });
    PrintSystem* system = state.system.load();
    if (!system && error)
        *error = state.error;
    return system;
}

PrintSystem* PrintingIfOpen()
{
    return State().system.load();
}

std::string PrinterName(QPaintDevice* device)
{
    if (!device || device->devType() != QInternal::Printer)
        return {};
    // A printer exists, so the print libraries are loaded already: the module costs little.
    PrintSystem* system = Printing();
    return system ? system->PrinterName(*device) : std::string();
}

int PageSetup(QWidget* owner, QString& error)
{
    PrintSystem* system = Printing(&error);
    if (!system)
        return -1;
    return system->PageSetup(owner) ? 1 : 0;
}

}  // namespace label
