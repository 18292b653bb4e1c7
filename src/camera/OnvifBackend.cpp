/*
 * Runs ONVIF discovery on a worker thread of its own. Probe sets roundWanted and wakes Run, which
 * releases the lock while Round sends the Probe, logs into each new device and queues facts or
 * failures under the lock. On the session's thread, Poll moves the worker's done queue into
 * pending, and WorkOff merges pending into the sink until a deadline. The search counter makes a
 * round that began before StartSearch, StopSearch or Stop drop its remaining results.
 */
#include "camera/OnvifBackend.h"

#include <algorithm>
#include <cctype>

#include "onvif/Discovery.h"

using namespace kestrel::onvif;

OnvifBackend::OnvifBackend(CameraFactSink& sink, Settings settings) : sink(sink), settings(std::move(settings))
{
    // Points the HTTP options' cancel pointer at this object's atomic. Each OnvifDevice built from
    // settings.device can then have its calls ended when Stop sets cancel.
    this->settings.device.http.cancel = &cancel;
}

OnvifBackend::~OnvifBackend()
{
    Stop();
}

kestrel::Outcome OnvifBackend::Start(const std::string&)
{
    if (running)
        return {};
    // The targets are parsed at each Start. A bad list fails before any thread exists and leaves
    // running false, so a later Stop returns at once.
    auto parsed = ParseDiscoveryTargets(settings.targets);
    if (!parsed)
        return {false, "ONVIF 搜索地址无效：" + parsed.reason()};
    targets = parsed.value();
    // A previous Stop left cancel and stopping set. Both must be cleared before the thread starts,
    // or Run would return at its first wait.
    cancel = false;
    {
        std::lock_guard<std::mutex> g(lock);
        stopping = false;
    }
    worker = std::thread([this] { Run(); });
    running = true;
    return {};
}

void OnvifBackend::Stop()
{
    if (!running)
        return;
    {
        std::lock_guard<std::mutex> g(lock);
        stopping = true;
        searching = false;
        done.clear();
    }
    // cancel is set outside the lock so network calls in flight end. The notify wakes Run from its
    // wait, where stopping makes it return, so the join below can finish.
    cancel = true;
    wake.notify_all();
    // A round in flight ends at its next call, or when its Probe's wait is over.
    worker.join();
    running = false;
    pending.clear();
}

void OnvifBackend::StartSearch()
{
    {
        std::lock_guard<std::mutex> g(lock);
        // Bumping search makes a round in flight, which captured the old value, drop its results
        // at its next check. Clearing known lets devices already seen be logged into again.
        ++search;
        searching = true;
        known.clear();
        done.clear();
        failures.clear();
    }
    pending.clear();
}

void OnvifBackend::StopSearch()
{
    {
        std::lock_guard<std::mutex> g(lock);
        searching = false;
        roundWanted = false;
        done.clear();
    }
    pending.clear();
}

void OnvifBackend::Probe()
{
    // With no targets and multicast off there is nowhere to send a Probe.
    if (!running || (targets.empty() && !settings.multicast))
        return;
    {
        std::lock_guard<std::mutex> g(lock);
        // A Probe that arrives while a round runs is dropped, not queued for later.
        if (!searching || roundBusy)
            return;
        roundWanted = true;
    }
    wake.notify_all();
}

size_t OnvifBackend::Poll(Clock::time_point)
{
    std::lock_guard<std::mutex> g(lock);
    // The lock is held only for the move. Merging into the sink happens later in WorkOff without
    // it. The count includes facts polled earlier and not yet merged.
    while (!done.empty()) {
        pending.push_back(std::move(done.front()));
        done.pop_front();
    }
    return pending.size();
}

bool OnvifBackend::WorkOff(Clock::time_point deadline)
{
    // Merges one fact at a time while time remains. With the deadline already past it merges
    // nothing, and what is left stays for the next call.
    while (!pending.empty() && Clock::now() < deadline) {
        sink.Merge(pending.front());
        pending.pop_front();
    }
    return pending.empty();
}

void OnvifBackend::DropPending()
{
    pending.clear();
    std::lock_guard<std::mutex> g(lock);
    done.clear();
}

std::vector<OnvifBackend::Failure> OnvifBackend::TakeFailures()
{
    std::lock_guard<std::mutex> g(lock);
    std::vector<Failure> out;
    out.swap(failures);
    return out;
}

std::string OnvifBackend::DeviceTypeText(const std::vector<std::string>& scopes, const std::string& model)
{
    bool recorder = false;
    for (const std::string& scope : scopes) {
        std::string s = scope;
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The scope is lowercased first. For example, ".../Type/NVR" becomes "nvr" after "/type/",
        // marks a recorder, and gives "NVS-NVR-" followed by the model.
        auto at = s.find("/type/");
        if (at != std::string::npos) {
            std::string type = s.substr(at + 6);
            if (type.find("recorder") != std::string::npos || type.find("nvr") != std::string::npos)
                recorder = true;
        }
    }
    // The table's type text: a recorder's or a camera's, then the model.
    return (recorder ? "NVS-NVR-" : "NVS-IPCAM-") + model;
}

void OnvifBackend::Run()
{
    std::unique_lock<std::mutex> g(lock);
    while (true) {
        // The predicate guards against spurious wakeups. stopping is tested first, so a round
        // requested just before Stop never runs.
        wake.wait(g, [this] { return stopping || roundWanted; });
        if (stopping)
            return;
        roundWanted = false;
        roundBusy = true;
        std::uint64_t round = search;
        // The lock is released for the round, so Poll, Probe and Stop on the session's thread are
        // not held up by network waits.
        g.unlock();
        Round(round);
        g.lock();
        roundBusy = false;
    }
}

void OnvifBackend::Round(std::uint64_t round)
{
    DiscoveryOptions options;
    options.waitMs = settings.probeWaitMs;
    options.multicast = settings.multicast;
    auto found = kestrel::onvif::Probe(targets, options);
    // A failed Probe ends the round without a failure, since no device answered.
    if (!found)
        return;
    for (const ProbeMatch& match : found.value()) {
        // The key is the endpoint, or the device URL when there is none, joined to the sender's
        // address. A repeat answer in the same search is skipped.
        std::string key = (match.endpoint.empty() ? match.deviceUrl : match.endpoint) + "|" + match.from;
        {
            std::lock_guard<std::mutex> g(lock);
            // Checked before each device's login, so a stopped or newer search ends the round
            // early.
            if (stopping || round != search)
                return;
            if (!known.insert(key).second)
                continue;
        }
        OnvifDevice device(match.deviceUrl, {settings.user, settings.password}, settings.device);
        // The clock only sets the token's time; a device without one is still asked.
        (void)device.GetSystemDateAndTime();
        std::string reason;
        CameraFacts facts;
        // Services are asked first, then information. The first failing call's reason becomes the
        // device's failure.
        if (auto services = device.GetServices(); !services) {
            reason = services.reason();
        } else if (auto info = device.GetDeviceInformation(); !info) {
            reason = info.reason();
        } else {
            auto scopes = device.GetScopes();
            facts.serialNo = info->serialNumber;
            facts.address = match.from;
            facts.deviceType = DeviceTypeText(scopes ? scopes.value() : match.scopes, info->model);
            // The port is the URL's explicit one, else 443 for https and 80 otherwise, including
            // when the URL cannot be parsed. For example, ".../onvif:8080/..." style URLs with
            // ":8080" give 8080.
            if (auto url = ParseUrl(match.deviceUrl); url && !url->port.empty())
                facts.port = std::stoi(url->port);
            else
                facts.port = url && url->scheme == "https" ? 443 : 80;
            // Facts without a serial number are kept as a failure rather than merged.
            if (facts.serialNo.empty())
                reason = "设备没有给出序列号";
        }
        std::lock_guard<std::mutex> g(lock);
        // Checked again after the logins, since the search may have changed or stopped during the
        // network calls.
        if (stopping || round != search)
            return;
        if (reason.empty())
            done.push_back(std::move(facts));
        else
            failures.push_back({match.from, match.deviceUrl, reason});
    }
}
