// The SDK's engine behind the C interface: one I/O thread (epoll) serves the
// discovery socket and every control session. Internal to platform/sdk.
#ifndef KESTREL_SDK_CORE_H
#define KESTREL_SDK_CORE_H

#include "outcome/Outcome.h"
#include "sdk/QxNetSdk.h"
#include "sdk/SdkMedia.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qxsdk {

struct SearchTarget {
    uint32_t addressBE = 0;
    uint16_t port = 0;
};

// Parses "a.b.c.d:port[,a.b.c.d:port...]" (spaces around items allowed). Only
// numeric addresses: no name is ever looked up.
kestrel::Result<std::vector<SearchTarget>> ParseSearchTargets(const std::string& text);

struct Settings {
    QX_STATUS_EVENT_CALLBACK statusCallback = nullptr;
    void* statusUser = nullptr;
    QX_AUX_RESPONSE_CALLBACK answerCallback = nullptr;
    void* answerUser = nullptr;
    bool autoReconnect = false;
    std::vector<SearchTarget> targets;
    // An upload during which the camera takes no byte (or, once all is sent, gives no
    // verdict) this long is given up; the camera's percentage texts do not count.
    std::chrono::milliseconds uploadStall{60000};
};

class Core {
public:
    Core();
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Opens the sockets and starts the I/O thread; fails with why nothing runs.
    kestrel::Outcome Start(const Settings& settings);
    // Stops the I/O thread and closes everything; no callback runs afterwards.
    // Refused (false) when called from a callback.
    bool Stop();

    void SetStatusCallback(QX_STATUS_EVENT_CALLBACK cb, void* user);
    void SetAnswerCallback(QX_AUX_RESPONSE_CALLBACK cb, void* user);
    void SetAutoReconnect(bool on);
    void SetTargets(std::vector<SearchTarget> targets);
    void SetUploadStall(std::chrono::milliseconds limit);

    // True when the search table lists `serial` at ip:port (control or media port), or lists
    // no device there at all: a camera that names another serial than the one found at its
    // address is not the camera the caller means to reach.
    bool SerialFits(const char* ip, long port, const std::string& serial);

    long StartSearch();
    long StopSearch();
    long SendProbe();
    long SearchCount();
    long SearchEntry(long index, _IPC_ENTRY_QX* entry);
    long SearchChanges(uint64_t since, long from, long* indexes, long capacity, uint64_t* generation);

    long Login(const char* ip, long port, const char* user, const char* password);
    long Logout(long handle);
    long SystemControl(long handle, long channel, long command, long param, const char* text);
    long Upgrade(long handle, const char* path);
    long UpgradeProgress(long handle);

    // The live streams; they end at the latest when the core goes.
    MediaStreams& Media() { return media; }

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
    MediaStreams media;
};

}  // namespace qxsdk

#endif
