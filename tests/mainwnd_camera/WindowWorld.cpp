/*
 * Drives the real main window against a simulated camera fleet in tests. StartFleet brings the
 * fleet up with discovery on port 0. OpenWindow writes config.ini into the temporary instance
 * folder, pointing searchTargets at the fleet only if one already runs, and then creates the
 * window. ListFleet restarts the window's camera session on the fleet's target and steps it by
 * hand until Settled holds. WaitFor and Pump spin the Qt event loop with a 10 ms ticker so window
 * timers and socket events run between checks. Rows, Cell and RowOfSerial read the device list and
 * return 0, empty or -1 when there is no window or no list.
 */
#include "WindowWorld.h"

#include "duilib/UIlib.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <chrono>

#include <cstdlib>
#include <fstream>

WindowWorld::~WindowWorld()
{
    // The window is closed first, while its fleet is still running; fleet is null if no fleet was
    // ever started.
    CloseWindow();
    if (fleet)
        fleet->Stop();
}

std::string WindowWorld::StartFleet(camsim::FleetOptions options, std::vector<camsim::CameraSpec> cameras)
{
    // Any port the caller set is overridden with 0, which the header calls an ephemeral port.
    options.discoveryPort = 0;
    fleet = std::make_unique<camsim::Fleet>(options, std::move(cameras));
    std::string error = fleet->Start();
    // Printed before the error is returned, so the seed and target appear in the output even when
    // Start failed.
    std::printf("fleet seed %llu, search target %s\n", static_cast<unsigned long long>(fleet->Seed()),
                fleet->SearchTarget().c_str());
    return error;
}

camsim::CameraSpec WindowWorld::Camera(const std::string& serial, const std::string& cloudId, const std::string& iccid,
                                      bool nvr)
{
    // The search entry's login equals the device login (admin / pw-<serial>), so the camera logs
    // in without config.ini naming a login.
    camsim::CameraSpec c;
    c.kind = nvr ? camsim::DeviceKind::Nvr : camsim::DeviceKind::Ipc;
    c.serialNo = serial;
    c.p2pId = cloudId;
    c.deviceType = nvr ? "NVS-NVR-N8" : "NVS-IPCAM-C4";
    c.uuid = "uuid-" + serial;
    c.entryUser = c.loginUser = "admin";
    c.entryPassword = c.loginPassword = "pw-" + serial;
    c.iccid = iccid;
    // An empty iccid means no 4G, and the answer is then a DeviceStatus of another kind.
    // firmwareVersion is left at CameraSpec's default because it is not set here.
    c.has4G = !iccid.empty();
    c.answer = c.has4G ? "<Network4GStatus ICCID=\"" + iccid + "\" nSimStatus=\"1\" Firmware=\"" + c.firmwareVersion + "\"/>"
                       : "<DeviceStatus Result=\"unsupported\"/>";
    return c;
}

std::string WindowWorld::StartCameras(std::vector<camsim::CameraSpec> cameras)
{
    camsim::FleetOptions options;
    // count is set to the number of cameras given, so the fleet runs exactly these.
    options.count = static_cast<int>(cameras.size());
    return StartFleet(options, std::move(cameras));
}

std::string WindowWorld::ListCameras(int timeoutMs)
{
    // Either one missing yields a reason here instead of a null dereference below.
    if (!wnd || !fleet)
        return "no window or no fleet";
    return ListFleet(*wnd, *fleet, timeoutMs);
}

// Decoders never get a row and refused logins never come online, so both are skipped. A row is
// found through the session's RowOfSerial, not by scanning column 3. Column 6 must show the online
// text, and column 5 must be non-empty unless the answer is malformed. A fleet with nothing to
// check is settled, but a window without a list is not.
bool Settled(CMainWnd& wnd, camsim::Fleet& fleet)
{
    CListExUI* list = wnd.SearchList();
    if (!list)
        return false;
    for (const camsim::CameraSpec& c : fleet.Cameras()) {
        if (c.kind == camsim::DeviceKind::Decoder || c.wrongCredentials)
            continue;
        const int row = wnd.Session().RowOfSerial(c.serialNo);
        if (row < 0 || list->GetItemText(row, 6) != "在线")
            return false;
        if (!c.malformedAnswer && list->GetItemText(row, 5).empty())
            return false;
    }
    return true;
}

std::string ListFleet(CMainWnd& wnd, camsim::Fleet& fleet, int timeoutMs, bool keepSearching)
{
    CameraSession& session = wnd.Session();
    // A running search is stopped through its own button first, so the window leaves searching
    // mode before its session is replaced.
    if (wnd.Searching())
        wnd.ClickControl("searchbtn");
    // The window's own settings may name another target: the session searches this fleet.
    session.Stop();
    const kestrel::Outcome started = session.Start(fleet.SearchTarget());
    if (!started.ok)
        return "the camera session did not start: " + started.reason;
    // The click must be accepted and must also leave the window searching.
    if (!wnd.ClickControl("searchbtn") || !wnd.Searching())
        return "the search did not start";
    // Every camera except decoders counts, including ones whose login is refused. For example, 5
    // cameras with 2 decoders expect 3 rows.
    size_t expected = 0;
    for (const camsim::CameraSpec& c : fleet.Cameras())
        expected += c.kind != camsim::DeviceKind::Decoder;
    // The session's steps, taken as often as the test likes rather than on the window's timers.
    auto nextProbe = std::chrono::steady_clock::now();
    const bool listed = WindowWorld::WaitFor(
        [&] {
            // Probe runs at most once every 100 ms, however fast the loop turns.
            if (std::chrono::steady_clock::now() >= nextProbe) {
                session.Probe();
                nextProbe = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            }
            // Each pass waits up to 50 ms for news. Only when Poll reports some is everything
            // queued worked off, with no deadline.
            if (session.Poll(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)) > 0)
                session.WorkOff(std::chrono::steady_clock::time_point::max());
            // Both conditions must hold: an extra or missing row keeps the loop waiting even when
            // every listed camera is online.
            return session.Rows().size() == expected && Settled(wnd, fleet);
        },
        timeoutMs);
    // The search stops whether or not listing succeeded, unless the caller asked to keep it
    // running.
    if (!keepSearching)
        wnd.ClickControl("searchbtn");
    if (!listed)
        return "listed " + std::to_string(session.Rows().size()) + " of " + std::to_string(expected) +
               " cameras, not all online with their answers";
    return {};
}

std::string WindowWorld::OpenWindow(const std::map<std::string, std::string>& keys)
{
    // QTemporaryDir could not create the folder.
    if (!home.isValid())
        return "no temporary folder";
    const std::string folder = home.path().toStdString() + "/";
    {
        // Truncated on every call, so the file holds only this call's lines. The stream closes at
        // the end of the block, before the window is created.
        std::ofstream out(folder + "config.ini", std::ios::trunc);
        out << "[Config]\n";
        // Written only when the fleet already runs. A window opened before StartFleet gets only
        // the targets in keys.
        if (fleet)
            out << "searchTargets=" << fleet->SearchTarget() << "\n";
        for (const auto& [key, value] : keys)
            out << key << "=" << value << "\n";
        if (!out)
            return "cannot write config.ini";
    }
    // The skin comes from KESTREL_SOURCE_DIR, or from the current directory when that variable is
    // unset.
    const char* src = std::getenv("KESTREL_SOURCE_DIR");
    std::string skin = std::string(src ? src : ".") + "/skin/";
    // Both paths are set before the window is created, so it reads this folder's config.ini and
    // this skin.
    CPaintManagerUI::SetInstance(folder);
    CPaintManagerUI::SetResourcePath(skin);
    app.instancePath = folder;
    // wnd has no owner of its own here; CloseWindow deletes only hwnd and then forgets wnd.
    wnd = new CMainWnd(app);
    hwnd = wnd->Create(nullptr, std::string(), UI_WNDSTYLE_FRAME);
    if (!hwnd || !wnd->SearchList())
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

// The 10 ms ticker wakes WaitForMoreEvents, so the timeout is checked about every 10 ms even when
// nothing else arrives. After the timeout, cond is checked once more, so a condition that became
// true during the last wait still counts.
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

// Same loop without a condition: it returns only once ms has elapsed, for example after about 150
// ticker periods for 1500.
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
    return wnd && wnd->SearchList() ? wnd->SearchList()->GetRowCount() : 0;
}

std::string WindowWorld::Cell(int row, int column) const
{
    return wnd && wnd->SearchList() ? wnd->SearchList()->GetItemText(row, column) : std::string();
}

// A linear scan of column 3 in which the first match wins. It reads the widget, whereas Settled
// asks the session.
int WindowWorld::RowOfSerial(const std::string& serial) const
{
    for (int r = 0; r < Rows(); ++r)
        if (Cell(r, 3) == serial)
            return r;
    return -1;
}

// Only ICCIDs that start with 898603 or 898611 and are longer than 19 characters are cut to their
// first 19. For example, 89861100000000000042 becomes 8986110000000000004, while
// 89860000000000009999 has another prefix and stays whole.
std::string ShownIccid(const std::string& iccid)
{
    if ((iccid.rfind("898603", 0) == 0 || iccid.rfind("898611", 0) == 0) && iccid.size() > 19)
        return iccid.substr(0, 19);
    return iccid;
}
