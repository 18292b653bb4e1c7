#include "WindowWorld.h"

#include "duilib/UIlib.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <fstream>

WindowWorld::~WindowWorld()
{
    CloseWindow();
    if (fleet)
        fleet->Stop();
}

std::string WindowWorld::StartFleet(camsim::FleetOptions options, std::vector<camsim::CameraSpec> cameras)
{
    options.discoveryPort = 0;
    fleet = std::make_unique<camsim::Fleet>(options, std::move(cameras));
    std::string error = fleet->Start();
    std::printf("fleet seed %llu, search target %s\n", static_cast<unsigned long long>(fleet->Seed()),
                fleet->SearchTarget().c_str());
    return error;
}

std::string WindowWorld::OpenWindow(const std::map<std::string, std::string>& keys)
{
    if (!home.isValid())
        return "no temporary folder";
    const std::string folder = home.path().toStdString() + "/";
    {
        std::ofstream out(folder + "config.ini", std::ios::trunc);
        out << "[Config]\n";
        if (fleet)
            out << "searchTargets=" << fleet->SearchTarget() << "\n";
        for (const auto& [key, value] : keys)
            out << key << "=" << value << "\n";
        if (!out)
            return "cannot write config.ini";
    }
    const char* src = std::getenv("KESTREL_SOURCE_DIR");
    std::string skin = std::string(src ? src : ".") + "/skin/";
    CPaintManagerUI::SetInstance(folder);
    CPaintManagerUI::SetResourcePath(skin);
    app.instancePath = folder;
    wnd = new CMainWnd(app);
    hwnd = wnd->Create(nullptr, std::string(), UI_WNDSTYLE_FRAME);
    if (!hwnd || !wnd->searchList)
        return "the main window has no device list (skin " + skin + ")";
    return {};
}

void WindowWorld::CloseWindow()
{
    if (hwnd) {
        delete hwnd;   // the window object goes with its window; the SDK is cleaned up
        hwnd = nullptr;
        wnd = nullptr;
    }
}

bool WindowWorld::WaitFor(const std::function<bool()>& cond, int timeoutMs)
{
    // Sleeps in the event loop between checks; the ticker bounds each sleep.
    QTimer ticker;
    ticker.start(10);
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs)
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void WindowWorld::Pump(int ms)
{
    QTimer ticker;
    ticker.start(10);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

int WindowWorld::Rows() const
{
    return wnd && wnd->searchList ? wnd->searchList->GetRowCount() : 0;
}

std::string WindowWorld::Cell(int row, int column) const
{
    return wnd && wnd->searchList ? wnd->searchList->GetItemText(row, column) : std::string();
}

int WindowWorld::RowOfSerial(const std::string& serial) const
{
    for (int r = 0; r < Rows(); ++r)
        if (Cell(r, 3) == serial)
            return r;
    return -1;
}

std::string ShownIccid(const std::string& iccid)
{
    if ((iccid.rfind("898603", 0) == 0 || iccid.rfind("898611", 0) == 0) && iccid.size() > 19)
        return iccid.substr(0, 19);
    return iccid;
}
