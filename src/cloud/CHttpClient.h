#pragma once

#include "outcome/Outcome.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>

// What a partner request needs from outside the transport. The caller fills it from the
// settings and the application object; the client never reads the settings file itself.
struct PartnerSettings {
    std::string server;        // base URL: "https://" and host, no trailing slash
    std::string clientId;      // sent in "Authorization:" and in the login body
    std::string clientSecret;  // sent in the login body only
    std::string caBundle;      // PEM file of trusted roots; empty: the system's store
    std::string accessToken;   // sent as "VelToken:" with device reports
    long connectTimeoutMs = 10000;  // bound on connecting, TLS handshake included
    long totalTimeoutMs = 30000;    // bound on the whole exchange
};

// Owns one libcurl handle of one kind; move-only. Releasing it is idempotent.
template <class Kind>
class CurlHandle {
public:
    CurlHandle();                     // creates a handle; valid() tells whether it worked
    explicit CurlHandle(std::nullptr_t) {}  // holds no handle
    ~CurlHandle() { reset(); }
    CurlHandle(CurlHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    CurlHandle& operator=(CurlHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;

    bool valid() const { return handle_ != nullptr; }
    void* get() const { return handle_; }
    void reset();

private:
    void* handle_ = nullptr;
};

struct CurlEasyKind;
struct CurlShareKind;
template <> CurlHandle<CurlEasyKind>::CurlHandle();
template <> void CurlHandle<CurlEasyKind>::reset();
template <> CurlHandle<CurlShareKind>::CurlHandle();
template <> void CurlHandle<CurlShareKind>::reset();

// An easy handle: one request at a time. A handle may serve the requests of a pass one after
// the other; each request resets it first, so nothing one request set reaches the next, while
// its open connection stays for the next.
using CurlEasy = CurlHandle<CurlEasyKind>;
// A share handle: keeps open connections, TLS sessions and resolved names between the
// requests that use it. It has no locks: the requests that share it run one after the
// other on one thread, and it must outlive them.
using CurlShare = CurlHandle<CurlShareKind>;

// How a request is run besides its settings. All are optional.
struct TransferControl {
    CurlShare* share = nullptr;                // connections kept for the next request of a pass
    const std::atomic<bool>* abort = nullptr;  // once set, the running transfer ends within about a second
    CurlEasy* easy = nullptr;                  // a handle the caller keeps for a pass: used (reset) instead
                                               // of a new one, and kept afterwards; it must outlive the client
};

// The largest answer body a partner request accepts; the API's answers are a few hundred bytes.
constexpr std::size_t kMaxAnswerBytes = 4u << 20;

// The answer of an HTTP exchange that completed, whatever its status; body is UTF-8, invalid
// sequences replaced.
struct HttpAnswer {
    long status = 0;
    std::string body;
};

// What one request came to: the answer, or why nothing usable came back (libcurl's text or
// ours). kNothingSentText when the client held no transfer handle, so nothing was sent.
using HttpResult = kestrel::Result<HttpAnswer>;

// The reason of a request that was never sent: the client had no transfer handle (out of
// memory), or had served its one request already. Nothing is written on standard error for it.
inline constexpr const char* kNothingSentText = "no transfer handle; nothing was sent";

// Whether a request carries the access token ("VelToken:"); the caller decides.
enum class SendToken { No, Yes };

// One camera as the device report sends it: the body members id, sn, uuid, iccid in that order.
struct DeviceReport {
    std::string id;
    std::string sn;
    std::string uuid;
    std::string iccid;
};

// One request's client: created right before the request; a client serves exactly one
// request. Post releases its own handle whatever the outcome; a handle lent through
// TransferControl::easy stays with the caller for the next request of its pass.
//
// A failure writes "curl_easy_perform() failed: <error>\n" on standard error; a completed
// exchange writes its status and its body (secrets masked) on standard output.
//
// Refused before sending: a URL that is not https (the partner password must not travel in
// clear), and a header value holding control characters (it would split the request).
// Failed during the transfer: an answer longer than kMaxAnswerBytes, a transfer aborted
// through TransferControl::abort, and everything libcurl reports.
class CHttpClient {
public:
    explicit CHttpClient(PartnerSettings settings, TransferControl control = {});

    HttpResult Post(const std::string& url, const std::string& body, SendToken token);

    // POST server + "/api/partner/account/login" with
    // {"accountName","password","clientId","clientSecret"} in that order; no token.
    HttpResult Login(const std::string& account, const std::string& password);

    // POST server + "/api/partner/device/report" with the report's members; with the token.
    HttpResult ReportDevice(const DeviceReport& report);

private:
    PartnerSettings settings_;
    TransferControl control_;
    CurlEasy curl_;      // the client's own handle; none when the caller lends one
    bool served_ = false;
};

// True when text holds a byte that has no place in a header value (C0 controls and DEL).
bool HasControlCharacters(const std::string& text);
