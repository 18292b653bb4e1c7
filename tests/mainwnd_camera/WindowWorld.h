#pragma once

// A main window on the offscreen platform, searching a simulated camera fleet over
// loopback. The window reads its search targets and default camera login from the
// config.ini of a temporary instance folder, as the program does.

#include "camsim/Fleet.h"
#include "mainwnd/CMainWnd.h"

#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class WindowWorld {
public:
    WindowWorld() = default;
    ~WindowWorld();
    WindowWorld(const WindowWorld&) = delete;
    WindowWorld& operator=(const WindowWorld&) = delete;

    // Starts the fleet (discovery on an ephemeral port). Empty string on success.
    std::string StartFleet(camsim::FleetOptions options, std::vector<camsim::CameraSpec> cameras = {});
    // Writes config.ini (searchTargets pointing at the fleet, plus `keys`) and creates the
    // main window from the source tree's skin. Empty string on success.
    std::string OpenWindow(const std::map<std::string, std::string>& keys = {});
    void CloseWindow();

    // Runs the event loop until cond() holds or timeoutMs has passed; returns cond().
    static bool WaitFor(const std::function<bool()>& cond, int timeoutMs);
    // Runs the event loop for ms milliseconds.
    static void Pump(int ms);

    int Rows() const;
    std::string Cell(int row, int column) const;
    // The row showing this serial number in column 3, or -1.
    int RowOfSerial(const std::string& serial) const;

    // The instance folder the window uses (its config.ini, its journal).
    std::string Home() const { return home.path().toStdString(); }
    camsim::Fleet& Fleet() { return *fleet; }
    CMainWnd& Wnd() { return *wnd; }

private:
    std::unique_ptr<camsim::Fleet> fleet;
    QTemporaryDir home;
    CKestrelApp app;
    CMainWnd* wnd = nullptr;
    QWidget* hwnd = nullptr;
};

// Every camera that can log in is online and has its SIM column filled.
inline bool Settled(WindowWorld& w)
{
    for (const camsim::CameraSpec& c : w.Fleet().Cameras()) {
        if (c.kind == camsim::DeviceKind::Decoder || c.wrongCredentials)
            continue;
        int row = w.RowOfSerial(c.serialNo);
        if (row < 0 || w.Cell(row, 6) != "在线")
            return false;
        if (!c.malformedAnswer && w.Cell(row, 5).empty())
            return false;
    }
    return true;
}

// The ICCID the list must show for a device that reports `iccid`: 20-digit numbers of the
// two home networks keep 19 digits.
std::string ShownIccid(const std::string& iccid);
