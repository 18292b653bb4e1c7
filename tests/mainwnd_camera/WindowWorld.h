#pragma once

// The tests' main window: on the offscreen platform, searching a simulated camera fleet over
// loopback. The window reads its search targets and default camera login from the
// config.ini of a temporary instance folder, as the program does. Cameras reach the window
// only through its camera session, as they do in the program.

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
    // A camera that logs in with the login of its search entry and answers the 4G query
    // with `iccid` (an empty one: an answer of another kind, "不支持SIM卡").
    static camsim::CameraSpec Camera(const std::string& serial, const std::string& cloudId, const std::string& iccid,
                                     bool nvr = false);
    // Starts a fleet of exactly these cameras. Empty string on success.
    std::string StartCameras(std::vector<camsim::CameraSpec> cameras);
    // Lists the fleet in the open window: a search that the test steps through the window's
    // session until every camera has its row, is online and has answered; the search then
    // stops. Empty string on success, else what was missing.
    std::string ListCameras(int timeoutMs = 20000);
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
    CKestrelApp& App() { return app; }

private:
    std::unique_ptr<camsim::Fleet> fleet;
    QTemporaryDir home;
    CKestrelApp app;
    CMainWnd* wnd = nullptr;
    QWidget* hwnd = nullptr;
};

// Every camera of the fleet that can log in is online in the window and has its SIM column
// filled.
bool Settled(CMainWnd& wnd, camsim::Fleet& fleet);
inline bool Settled(WindowWorld& w) { return Settled(w.Wnd(), w.Fleet()); }

// Lists the running fleet in a window that is open already: its camera session is brought up
// again searching the fleet, and the test steps the search until every camera has its row,
// is online and has answered; the search then stops unless `keepSearching`. Empty string on
// success, else what was missing.
std::string ListFleet(CMainWnd& wnd, camsim::Fleet& fleet, int timeoutMs = 20000, bool keepSearching = false);

// The ICCID the list must show for a device that reports `iccid`: 20-digit numbers of the
// two home networks keep 19 digits.
std::string ShownIccid(const std::string& iccid);
