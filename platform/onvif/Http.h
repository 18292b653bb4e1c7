#pragma once

// HTTP POST for SOAP calls and firmware images, on one libcurl handle per device (its
// connections are kept between calls). Every call is bounded: a connect timeout, a total
// timeout and a cap on the answer's size. Redirects are not followed; only http and https.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "outcome/Outcome.h"

namespace kestrel::onvif {

struct HttpOptions {
    long connectTimeoutMs = 3000;
    long totalTimeoutMs = 10000;
    std::size_t maxAnswerBytes = 1 << 20;  // body; headers are capped at 64 KiB besides
    bool verifyTls = true;
    std::string caFile;  // empty: the system's roots
    // When set and true, a transfer in flight ends at once (its owner is shutting down).
    const std::atomic<bool>* cancel = nullptr;
};

struct HttpRequest {
    std::string url;
    std::string contentType;
    std::string authorization;  // an Authorization header value, or empty
    std::string_view body;      // sent as is; may be empty
    long totalTimeoutMs = 0;    // 0: the client's
    // Upload progress in percent (0..100), called on the caller's thread as bytes leave.
    std::function<void(int)> progress;
};

struct HttpAnswer {
    long status = 0;
    std::string body;
    std::string contentType;
    std::string date;  // the Date header, as sent
    std::vector<std::string> wwwAuthenticate;
};

class HttpClient {
public:
    explicit HttpClient(HttpOptions options = {});
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Any HTTP status is an answer; a failure is a transport fault (refused, silent,
    // oversized, TLS) with its reason.
    Result<HttpAnswer> Post(const HttpRequest& request);
    const HttpOptions& options() const { return options_; }

private:
    struct Handle;
    HttpOptions options_;
    std::unique_ptr<Handle> handle_;
};

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // as written, without brackets for IPv6
    std::string port;    // empty when the scheme's default
    std::string target;  // path and query, at least "/"
};

// Only http, https and rtsp URLs are accepted.
Result<UrlParts> ParseUrl(const std::string& url);

// A URL a device gave for one of its own services, kept on the device's own host: when its
// host differs from base's, base's host takes its place (port and path stay). Devices behind
// address translation name addresses we cannot reach, and a hostile one could name any other
// host. Fails when the URL is not an http, https or rtsp URL.
Result<std::string> KeepOnHost(const std::string& url, const std::string& host);

// A device's text made fit for a reason shown to the dealer: control characters dropped,
// cut to at most maxBytes on a character boundary.
std::string ReasonText(std::string_view text, std::size_t maxBytes = 160);

// Seconds since the epoch of an HTTP Date header; nullopt-like -1 when unreadable.
std::int64_t ParseHttpDate(const std::string& date);

}  // namespace kestrel::onvif
