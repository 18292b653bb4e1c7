// kestrel-cli discover: the device list without the window. Searches, logs into every
// camera, asks for its cellular status and prints one line per camera. The rules (which
// entries are rows, type and model texts, credentials, moves, reading the answer) are the
// ones the main window uses.

#include "camera/CameraRules.h"
#include "camera/Network4GAnswer.h"
#include "cli/Commands.h"
#include "sdk/QxNetSdk.h"
#include "win/ProfileFile.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What an SDK thread hands over: copied under the lock, handled on the main thread.
struct Event {
    bool answer = false;   // false: status event
    long handle = 0;
    long code = 0;         // event or command number
    std::string text;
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

long StatusCallback(long handle, long event, const char* data, void* user)
{
    if (!user)
        return 0;
    Event e{false, handle, event, {}};
    if (data && event != QX_EVENT_RAW)
        e.text.assign(data, strnlen(data, 10239));
    static_cast<Inbox*>(user)->Push(std::move(e));
    return 0;
}

long AnswerCallback(long handle, long, long command, const char* data, void* user)
{
    if (!user)
        return -1;
    Event e{true, handle, command, {}};
    if (data)
        e.text.assign(data, strnlen(data, 10239));
    static_cast<Inbox*>(user)->Push(std::move(e));
    return 0;
}

enum class Sim { Unknown, Iccid, NotSupported };

struct Camera {
    _IPC_ENTRY_QX entry;
    long handle = 0;
    bool online = false;
    Sim sim = Sim::Unknown;
    std::string iccid;
};

struct Options {
    std::string targets;
    int seconds = 6;
    bool csv = false;
    std::string config;
};

int Usage()
{
    std::fprintf(stderr, "usage: kestrel-cli discover [--targets host:port,...] [--seconds N] [--csv] [--config FILE]\n"
                         "  Cameras whose search answer names no login use deviceUser/devicePass of section\n"
                         "  Config in FILE (default: config.ini beside kestrel-cli).\n");
    return 2;
}

bool ParseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--csv") {
            o.csv = true;
        } else if (a == "--targets" && hasValue) {
            o.targets = argv[++i];
        } else if (a == "--config" && hasValue) {
            o.config = argv[++i];
        } else if (a == "--seconds" && hasValue) {
            char* end = nullptr;
            long n = std::strtol(argv[++i], &end, 10);
            if (*end || n < 1 || n > 3600)
                return false;
            o.seconds = static_cast<int>(n);
        } else {
            return false;
        }
    }
    return true;
}

std::string CsvField(const std::string& s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

class Discovery {
public:
    explicit Discovery(DeviceCredentials defaults) : defaults_(std::move(defaults)) {}

    void Poll()
    {
        long n = QX_NETSDK_IPC_GetSearchIPCCount();
        for (long i = 0; i < n; ++i) {
            _IPC_ENTRY_QX entry;
            std::memset(&entry, 0, sizeof entry);
            if (QX_NETSDK_IPC_GetIPCInfo(i, &entry) != 0 || IsDecoderType(FieldText(entry.deviceType)))
                continue;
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
            Net4GAnswer a = ParseNetwork4GAnswer(e.text.c_str());
            if (a.kind == Net4GAnswerKind::Network4G) {
                cam->sim = Sim::Iccid;
                cam->iccid = a.info.ICCID;
            } else if (a.kind == Net4GAnswerKind::OtherKind) {
                cam->sim = Sim::NotSupported;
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

    void LogoutAll()
    {
        for (Camera& c : cameras_) {
            if (c.handle > 0)
                QX_NETSDK_IPC_Logout(c.handle);
            c.handle = 0;
        }
    }

    void Print(bool csv) const
    {
        const char* heads[] = {"address", "type", "model", "serial", "cloud id", "ICCID", "state"};
        std::vector<std::vector<std::string>> rows;
        rows.emplace_back(std::begin(heads), std::end(heads));
        for (const Camera& c : cameras_) {
            std::string type = FieldText(c.entry.deviceType);
            std::string sim = c.sim == Sim::Iccid ? c.iccid : c.sim == Sim::NotSupported ? kTextNoSim : "";
            rows.push_back({FieldText(c.entry.ipAddress), DeviceKindText(type), DeviceModelText(type),
                            FieldText(c.entry.serialNo), FieldText(c.entry.p2pId), sim,
                            c.online ? kTextOnline : kTextOffline});
        }
        if (csv) {
            for (const auto& r : rows) {
                std::string line;
                for (size_t i = 0; i < r.size(); ++i)
                    line += (i ? "," : "") + CsvField(r[i]);
                std::printf("%s\n", line.c_str());
            }
            return;
        }
        // Columns padded by display width: every CJK character takes two cells.
        auto width = [](const std::string& s) {
            size_t w = 0;
            for (size_t i = 0; i < s.size();) {
                unsigned char b = static_cast<unsigned char>(s[i]);
                size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
                w += len >= 3 ? 2 : 1;
                i += len;
            }
            return w;
        };
        std::vector<size_t> widths(rows[0].size(), 0);
        for (const auto& r : rows)
            for (size_t i = 0; i < r.size(); ++i)
                widths[i] = std::max(widths[i], width(r[i]));
        for (const auto& r : rows) {
            std::string line;
            for (size_t i = 0; i < r.size(); ++i) {
                line += r[i];
                if (i + 1 < r.size())
                    line += std::string(widths[i] - width(r[i]) + 2, ' ');
            }
            std::printf("%s\n", line.c_str());
        }
    }

private:
    Camera* ByHandle(long handle)
    {
        if (handle <= 0)
            return nullptr;
        for (Camera& c : cameras_)
            if (c.handle == handle)
                return &c;
        return nullptr;
    }

    void Found(const _IPC_ENTRY_QX& entry)
    {
        std::string serial = FieldText(entry.serialNo);
        for (Camera& c : cameras_) {
            if (FieldText(c.entry.serialNo) != serial)
                continue;
            if (!SameAddress(FieldText(c.entry.ipAddress), FieldText(entry.ipAddress))) {
                c.online = false;
                Login(c, entry);
            }
            c.entry = entry;
            return;
        }
        cameras_.push_back(Camera{entry});
        Login(cameras_.back(), entry);
    }

    void Login(Camera& c, const _IPC_ENTRY_QX& entry)
    {
        if (c.handle > 0)
            QX_NETSDK_IPC_Logout(c.handle);
        c.handle = 0;
        DeviceCredentials cr = ChooseCredentials(entry, defaults_.user, defaults_.password);
        std::string address = FieldText(entry.ipAddress);
        long h = QX_NETSDK_IPC_Login(address.c_str(), entry.port, cr.user.c_str(), cr.password.c_str());
        if (h > 0)
            c.handle = h;
    }

    DeviceCredentials defaults_;
    std::deque<Camera> cameras_;   // stable addresses while it grows
};

} // namespace

int RunDiscover(int argc, char** argv)
{
    Options o;
    if (!ParseOptions(argc, argv, o))
        return Usage();
    if (o.config.empty())
        o.config = QCoreApplication::applicationDirPath().toStdString() + "/config.ini";
    DeviceCredentials defaults{win::GetPrivateProfileString("Config", "deviceUser", "", 260, o.config),
                               win::GetPrivateProfileString("Config", "devicePass", "", 260, o.config)};

    Inbox inbox;
    QX_NETSDK_IPC_Init();
    QX_NETSDK_IPC_SetAutoReconnect(0, 1);
    QX_NETSDK_IPC_SetStatusEventCallBack(StatusCallback, &inbox);
    QX_NETSDK_IPC_SetAUXResponseCallBack(AnswerCallback, &inbox);
    if (!o.targets.empty() && QX_NETSDK_IPC_SetSearchTargets(o.targets.c_str()) != 0) {
        std::fprintf(stderr, "kestrel-cli discover: bad search targets \"%s\" (expected host:port,...)\n",
                     o.targets.c_str());
        QX_NETSDK_IPC_Cleanup();
        return 2;
    }

    Discovery discovery(defaults);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(o.seconds);
    Clock::time_point nextProbe = Clock::now();
    Clock::time_point nextPoll = Clock::now() + std::chrono::milliseconds(500);
    QX_NETSDK_IPC_StartSearchIPC();
    while (Clock::now() < end) {
        Clock::time_point now = Clock::now();
        if (now >= nextProbe) {
            QX_NETSDK_IPC_SendSearchMsg();
            nextProbe = now + std::chrono::seconds(1);
        }
        if (now >= nextPoll) {
            discovery.Poll();
            nextPoll = now + std::chrono::milliseconds(500);
        }
        for (const Event& e : inbox.Take())
            discovery.Handle(e);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    QX_NETSDK_IPC_StopSearchIPC();
    discovery.LogoutAll();
    QX_NETSDK_IPC_Cleanup();
    discovery.Print(o.csv);
    return 0;
}
