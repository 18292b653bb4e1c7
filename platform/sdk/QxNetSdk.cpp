// The C interface: a thin layer over qxsdk::Core. The core lives between Init and
// Cleanup; settings made before Init are kept for it, and Cleanup returns every
// setting to its default.
#include "sdk/QxNetSdk.h"

#include "sdk/SdkCore.h"
#include "sdk/SdkMedia.h"
#include "sdk/wire/Posix.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Guards every g_ variable. Callback setters and Cleanup copy g_core under it and call the core
// after unlocking.
std::mutex g_mu;
std::shared_ptr<qxsdk::Core> g_core;   // null outside Init..Cleanup
// Setters write here as well as to a live core, so a later Init starts with the same settings.
qxsdk::Settings g_settings;
// Until targets are set explicitly, Init takes them from QX_NETSDK_SEARCH or from kDefaultTargets.
bool g_targetsSet = false;
std::string g_initError;   // why the last Init failed; empty after one that succeeded

constexpr const char* kDefaultTargets = "127.0.0.1:37020";

// Returns a copy of the pointer, so a concurrent Cleanup cannot destroy the core during a call
// made through it.
std::shared_ptr<qxsdk::Core> Current()
{
    std::lock_guard lock(g_mu);
    return g_core;
}

std::vector<qxsdk::SearchTarget> DefaultTargets()
{
    // If QX_NETSDK_SEARCH is set but cannot be parsed, kDefaultTargets is used without notice.
    const char* env = std::getenv("QX_NETSDK_SEARCH");
    if (env && *env) {
        if (kestrel::Result<std::vector<qxsdk::SearchTarget>> parsed = qxsdk::ParseSearchTargets(env))
            return std::move(parsed).value();
    }
    kestrel::Result<std::vector<qxsdk::SearchTarget>> defaults = qxsdk::ParseSearchTargets(kDefaultTargets);
    return defaults ? std::move(defaults).value() : std::vector<qxsdk::SearchTarget>();
}

}  // namespace

extern "C" {

long QX_NETSDK_IPC_Init(void)
{
    std::lock_guard lock(g_mu);
    // Init while already running is a no-op success.
    if (g_core)
        return 0;
    sdkwire::RaiseOpenFileLimit();
    // Works on a copy, so a failed Start leaves g_settings unchanged.
    qxsdk::Settings settings = g_settings;
    if (!g_targetsSet)
        settings.targets = DefaultTargets();
    auto core = std::make_shared<qxsdk::Core>();
    // g_mu stays held during Start, so no other entry point sees a half-started core.
    if (kestrel::Outcome started = core->Start(settings); !started) {
        // An empty reason from Start is replaced, so GetInitError has text after every failure.
        g_initError = started.reason.empty() ? std::string("the camera SDK could not start") : started.reason;
        return -1;
    }
    g_initError.clear();
    g_core = std::move(core);
    return 0;
}

long QX_NETSDK_IPC_GetInitError(char* buffer, long size)
{
    std::lock_guard lock(g_mu);
    // Returns the full length and copies at most size - 1 bytes plus a terminator. A 30-character
    // reason with size 10 copies 9 characters and returns 30, so the caller can retry with length
    // + 1.
    const long length = long(g_initError.size());
    if (buffer && size > 0) {
        const size_t n = std::min(g_initError.size(), size_t(size - 1));
        std::memcpy(buffer, g_initError.data(), n);
        buffer[n] = '\0';
    }
    return length;
}

long QX_NETSDK_IPC_Cleanup(void)
{
    std::shared_ptr<qxsdk::Core> core;
    {
        std::lock_guard lock(g_mu);
        // Stop runs without g_mu held, so callbacks still running can use entry points that take
        // it.
        core = g_core;
    }
    if (!core)
        return 0;
    // Joins the I/O thread, so every running callback has returned; refused from a callback.
    if (!core->Stop())
        return -1;
    // Media streams are stopped only after the core's thread has ended.
    core->Media().StopAll();
    std::lock_guard lock(g_mu);
    // Resets g_core only if it still holds the core stopped here.
    if (g_core == core)
        g_core.reset();
    // Callbacks, targets and every other setting return to their defaults for the next Init.
    g_settings = qxsdk::Settings();
    g_targetsSet = false;
    return 0;
}

long QX_NETSDK_IPC_SetAutoReconnect(long reserved, long enable)
{
    std::lock_guard lock(g_mu);
    g_settings.autoReconnect = enable != 0;
    if (g_core)
        g_core->SetAutoReconnect(enable != 0);
    return 0;
}

long QX_NETSDK_IPC_SetStatusEventCallBack(QX_STATUS_EVENT_CALLBACK callback, void* user)
{
    // Stored under g_mu, but handed to the core after unlocking.
    std::shared_ptr<qxsdk::Core> core;
    {
        std::lock_guard lock(g_mu);
        g_settings.statusCallback = callback;
        g_settings.statusUser = user;
        core = g_core;
    }
    if (core)
        core->SetStatusCallback(callback, user);
    return 0;
}

long QX_NETSDK_IPC_SetAUXResponseCallBack(QX_AUX_RESPONSE_CALLBACK callback, void* user)
{
    std::shared_ptr<qxsdk::Core> core;
    {
        std::lock_guard lock(g_mu);
        g_settings.answerCallback = callback;
        g_settings.answerUser = user;
        core = g_core;
    }
    if (core)
        core->SetAnswerCallback(callback, user);
    return 0;
}

long QX_NETSDK_IPC_SetSearchTargets(const char* targets)
{
    if (!targets)
        return -1;
    // Parsed before locking. On a parse failure, nothing changes.
    kestrel::Result<std::vector<qxsdk::SearchTarget>> parsed = qxsdk::ParseSearchTargets(targets);
    if (!parsed)
        return -1;
    std::lock_guard lock(g_mu);
    // The list is copied into the settings, then moved into the live core.
    g_settings.targets = *parsed;
    g_targetsSet = true;
    if (g_core)
        g_core->SetTargets(std::move(parsed).value());
    return 0;
}

long QX_NETSDK_IPC_StartSearchIPC(void)
{
    auto core = Current();
    return core ? core->StartSearch() : -1;
}

long QX_NETSDK_IPC_StopSearchIPC(void)
{
    auto core = Current();
    return core ? core->StopSearch() : -1;
}

long QX_NETSDK_IPC_SendSearchMsg(void)
{
    auto core = Current();
    return core ? core->SendProbe() : -1;
}

long QX_NETSDK_IPC_GetSearchIPCCount(void)
{
    auto core = Current();
    return core ? core->SearchCount() : 0;
}

long QX_NETSDK_IPC_GetIPCInfo(long index, _IPC_ENTRY_QX* entry)
{
    auto core = Current();
    return core ? core->SearchEntry(index, entry) : -1;
}

long QX_NETSDK_IPC_GetSearchIPCChanges(uint64_t since, long from, long* indexes, long capacity, uint64_t* generation)
{
    auto core = Current();
    return core ? core->SearchChanges(since, from, indexes, capacity, generation) : -1;
}

long QX_NETSDK_IPC_Login(const char* ipAddress, long port, const char* user, const char* password)
{
    auto core = Current();
    return core ? core->Login(ipAddress, port, user, password) : -1;
}

long QX_NETSDK_IPC_Logout(long handle)
{
    auto core = Current();
    return core ? core->Logout(handle) : -1;
}

long QX_NETSDK_IPC_SystemControl(long handle, long channel, long command, long param, const char* text)
{
    auto core = Current();
    return core ? core->SystemControl(handle, channel, command, param, text) : -1;
}

long QX_NETSDK_IPC_Upgrade(long handle, const char* path)
{
    auto core = Current();
    return core ? core->Upgrade(handle, path) : -1;
}

long QX_NETSDK_IPC_SetUpgradeStallLimit(long milliseconds)
{
    // Accepts 1 ms to one hour. Anything else is refused and nothing changes.
    if (milliseconds < 1 || milliseconds > 3600L * 1000)
        return -1;
    std::lock_guard lock(g_mu);
    g_settings.uploadStall = std::chrono::milliseconds(milliseconds);
    if (g_core)
        g_core->SetUploadStall(g_settings.uploadStall);
    return 0;
}

long QX_NETSDK_IPC_GetUpgradeProgress(long handle)
{
    auto core = Current();
    return core ? core->UpgradeProgress(handle) : -1;
}

}  // extern "C"

namespace {

qxsdk::StreamRequest MakeRequest(const std::shared_ptr<qxsdk::Core>& core, long stream, const char* ipAddress,
                                 const char* user, const char* password, long mediaPort,
                                 QX_REAL_PLAY_CALLBACK callback, void* context)
{
    qxsdk::StreamRequest r;
    r.stream = stream;
    // A null string becomes an empty one.
    r.ipAddress = ipAddress ? ipAddress : "";
    r.user = user ? user : "";
    r.password = password ? password : "";
    r.mediaPort = mediaPort;
    r.callback = callback;
    r.context = context;
    // The stream's login is bound to the camera the search found at that address.
    std::weak_ptr<qxsdk::Core> weak = core;
    r.serialFits = [weak, ip = r.ipAddress, mediaPort](const std::string& serial) {
        auto c = weak.lock();
        return c && c->SerialFits(ip.c_str(), mediaPort, serial);
    };
    return r;
}

}  // namespace

extern "C" {

long QX_NETSDK_IPC_RealPlay(long stream, const char* ipAddress, const char* user, const char* password,
                            long transport, long mediaPort, QX_REAL_PLAY_CALLBACK callback, void* context)
{
    auto core = Current();
    if (!core)
        return -1;
    return core->Media().Start(MakeRequest(core, stream, ipAddress, user, password, mediaPort, callback, context));
}

long QX_NETSDK_IPC_RealPlayAsync(long stream, const char* ipAddress, const char* user, const char* password,
                                 long transport, long mediaPort, QX_REAL_PLAY_CALLBACK callback, void* context,
                                 QX_REAL_PLAY_STATE_CALLBACK stateCallback, void* stateUser)
{
    auto core = Current();
    // Without a state callback, the asynchronous open is refused.
    if (!core || !stateCallback)
        return -1;
    qxsdk::StreamRequest r = MakeRequest(core, stream, ipAddress, user, password, mediaPort, callback, context);
    r.stateCallback = stateCallback;
    r.stateUser = stateUser;
    return core->Media().Open(r);
}

long QX_NETSDK_IPC_StopRealPlay(long playHandle)
{
    auto core = Current();
    return core ? core->Media().Stop(playHandle) : -1;
}

}  // extern "C"
