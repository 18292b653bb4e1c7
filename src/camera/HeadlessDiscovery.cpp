#include "camera/HeadlessDiscovery.h"

#include "camera/Network4GAnswer.h"
#include "sdk/QxNetSdk.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>

std::string DiscoveredCamera::SimText() const
{
    switch (sim) {
    case SimState::Iccid: return iccid;
    case SimState::NotSupported: return kTextNoSim;
    default: return {};
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// What an SDK thread hands over: copied under the lock, handled by Step().
struct Event {
    bool answer = false;   // false: status event
    long handle = 0;
    long code = 0;         // event or command number
    std::string text;      // at most 10239 bytes, as the window's messages
};

struct Inbox {
    std::mutex lock;
    std::deque<Event> events;

    void Push(Event e)
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(std::move(e));
    }
    std::deque<Event> Take()
    {
        std::lock_guard<std::mutex> g(lock);
        std::deque<Event> out;
        out.swap(events);
        return out;
    }
};

constexpr size_t kMaxText = 10239;

long StatusCallback(long handle, long event, const char* data, void* user)
{
    if (!user)
        return 0;
    Event e{false, handle, event, {}};
    if (data && event != QX_EVENT_RAW)
        e.text.assign(data, strnlen(data, kMaxText));
    static_cast<Inbox*>(user)->Push(std::move(e));
    return 0;
}

long AnswerCallback(long handle, long, long command, const char* data, void* user)
{
    if (!user)
        return 0;
    Event e{true, handle, command, {}};
    if (data)
        e.text.assign(data, strnlen(data, kMaxText));
    static_cast<Inbox*>(user)->Push(std::move(e));
    return 0;
}

struct Camera {
    _IPC_ENTRY_QX entry;
    long handle = 0;
    bool online = false;
    SimState sim = SimState::Unknown;
    std::string iccid;
};

} // namespace

struct HeadlessDiscovery::Impl {
    DeviceCredentials defaults;
    Inbox inbox;
    std::deque<Camera> cameras;   // stable references while it grows
    // Serial -> index into cameras: every poll lists every entry again, so a scan per
    // entry would cost the square of the table's size.
    std::unordered_map<std::string, size_t> bySerial;
    bool running = false;
    Clock::time_point nextProbe;
    Clock::time_point nextPoll;

    Camera* ByHandle(long handle)
    {
        if (handle <= 0)
            return nullptr;
        for (Camera& c : cameras)
            if (c.handle == handle)
                return &c;
        return nullptr;
    }

    void Login(Camera& c, const _IPC_ENTRY_QX& entry)
    {
        if (c.handle > 0)
            QX_NETSDK_IPC_Logout(c.handle);
        c.handle = 0;
        c.online = false;
        const DeviceCredentials login = ChooseCredentials(entry, defaults.user, defaults.password);
        const std::string address = FieldText(entry.ipAddress);
        const long h = QX_NETSDK_IPC_Login(address.c_str(), entry.port, login.user.c_str(), login.password.c_str());
        if (h > 0)
            c.handle = h;
    }

    void Found(const _IPC_ENTRY_QX& entry)
    {
        const std::string serial = FieldText(entry.serialNo);
        if (auto it = bySerial.find(serial); it != bySerial.end()) {
            Camera& c = cameras[it->second];
            if (!SameAddress(FieldText(c.entry.ipAddress), FieldText(entry.ipAddress)))
                Login(c, entry);
            c.entry = entry;
            return;
        }
        bySerial.emplace(serial, cameras.size());
        cameras.emplace_back();
        cameras.back().entry = entry;
        Login(cameras.back(), entry);
    }

    void Poll()
    {
        const long n = QX_NETSDK_IPC_GetSearchIPCCount();
        for (long i = 0; i < n; ++i) {
            _IPC_ENTRY_QX entry;
            std::memset(&entry, 0, sizeof entry);
            if (QX_NETSDK_IPC_GetIPCInfo(i, &entry) != 0 || IsDecoderType(FieldText(entry.deviceType)))
                continue;
            RepairEntryTexts(entry);
            Found(entry);
        }
    }

    void Handle(const Event& e)
    {
        Camera* cam = ByHandle(e.handle);
        if (!cam)
            return;
        if (e.answer) {
            if (e.code != CMD_NETWORK_4G_STATUS)
                return;
            const Net4GAnswer a = ParseNetwork4GAnswer(e.text.c_str());
            if (a.kind == Net4GAnswerKind::Network4G) {
                cam->sim = SimState::Iccid;
                cam->iccid = a.info.ICCID;
            } else if (a.kind == Net4GAnswerKind::OtherKind) {
                cam->sim = SimState::NotSupported;
            }
            return;
        }
        if (e.code == QX_EVENT_ONLINE) {
            cam->online = true;
            QX_NETSDK_IPC_SystemControl(cam->handle, 0, CMD_NETWORK_4G_STATUS, 0, "");
        } else if (e.code == QX_EVENT_OFFLINE || e.code == QX_EVENT_DISCONNECTED) {
            cam->online = false;
        }
    }
};

HeadlessDiscovery::HeadlessDiscovery(DeviceCredentials defaults) : impl(std::make_unique<Impl>())
{
    impl->defaults = std::move(defaults);
}

HeadlessDiscovery::~HeadlessDiscovery()
{
    Stop();
}

std::string HeadlessDiscovery::Start(const std::string& targets)
{
    if (impl->running)
        return "the search already runs";
    QX_NETSDK_IPC_Init();
    QX_NETSDK_IPC_SetAutoReconnect(0, 1);
    QX_NETSDK_IPC_SetStatusEventCallBack(StatusCallback, &impl->inbox);
    QX_NETSDK_IPC_SetAUXResponseCallBack(AnswerCallback, &impl->inbox);
    if (!targets.empty() && QX_NETSDK_IPC_SetSearchTargets(targets.c_str()) != 0) {
        QX_NETSDK_IPC_Cleanup();
        return "bad search targets \"" + targets + "\" (expected address:port,...)";
    }
    impl->running = true;
    QX_NETSDK_IPC_StartSearchIPC();
    impl->nextProbe = Clock::now();
    impl->nextPoll = Clock::now() + std::chrono::milliseconds(500);
    return {};
}

void HeadlessDiscovery::Step()
{
    if (!impl->running)
        return;
    const Clock::time_point now = Clock::now();
    if (now >= impl->nextProbe) {
        QX_NETSDK_IPC_SendSearchMsg();
        impl->nextProbe = now + std::chrono::seconds(1);
    }
    if (now >= impl->nextPoll) {
        impl->Poll();
        impl->nextPoll = now + std::chrono::milliseconds(500);
    }
    for (const Event& e : impl->inbox.Take())
        impl->Handle(e);
}

void HeadlessDiscovery::Stop()
{
    if (!impl->running)
        return;
    QX_NETSDK_IPC_StopSearchIPC();
    for (Camera& c : impl->cameras) {
        if (c.handle > 0)
            QX_NETSDK_IPC_Logout(c.handle);
        c.handle = 0;
    }
    // No callback runs after Cleanup, so the inbox can go with this object.
    QX_NETSDK_IPC_Cleanup();
    impl->inbox.Take();
    impl->running = false;
}

std::vector<DiscoveredCamera> HeadlessDiscovery::Cameras() const
{
    std::vector<DiscoveredCamera> out;
    out.reserve(impl->cameras.size());
    for (const Camera& c : impl->cameras) {
        const std::string type = FieldText(c.entry.deviceType);
        out.push_back({FieldText(c.entry.ipAddress), DeviceKindText(type), DeviceModelText(type),
                       FieldText(c.entry.serialNo), FieldText(c.entry.p2pId), c.sim, c.iccid, c.online});
    }
    return out;
}
