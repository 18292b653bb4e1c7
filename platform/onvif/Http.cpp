/*
 * Sends bounded HTTP POSTs through libcurl, and splits or rebuilds URLs with libcurl's URL parser.
 * Post drives one easy handle per client. It fills a Transfer on its stack, points the body,
 * header and progress callbacks at it, runs the transfer, then detaches everything that points
 * into its frame. The callbacks enforce the body and header caps and the cancel flag by returning
 * values that make libcurl abort. TransportReason turns the resulting code and flags into a
 * reason. ParseUrl, KeepOnHost, ReasonText and ParseHttpDate are free helpers that share only the
 * one-time global init.
 */
#include "onvif/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace kestrel::onvif {

namespace {

// Cap on all header bytes of one call, summed over every response in it, intermediate ones
// included.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// libcurl's global init must run once, before other curl use; std::call_once gives that even when
// clients start on several threads. Both HttpClient's constructor and ParseUrl call it.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Deleters that let unique_ptr free each libcurl object with its matching libcurl function.
struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// Per-call state reached by the callbacks through their user pointer; it lives on Post's stack, so
// it is valid only during curl_easy_perform. The two flags record which cap caused an abort,
// because libcurl itself reports only a write error.
struct Transfer {
    HttpAnswer answer;
    std::size_t maxBody = 0;
    std::size_t headerBytes = 0;
    bool bodyTooLong = false;
    bool headersTooLong = false;
    // Either pointer may be null. lastPercent starts at -1 so that the first computed percent,
    // even 0, is reported.
    const std::function<void(int)>* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    int lastPercent = -1;
};

// ASCII case-insensitive prefix test for header names; the unsigned char cast keeps tolower
// defined for bytes above 0x7F.
bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Strips spaces, tabs and CR/LF at both ends, which removes the CRLF each header line arrives
// with; an all-blank input gives an empty string.
std::string Trim(std::string_view s)
{
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos)
        return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// Body callback for size*n bytes. Returning anything but len makes libcurl stop with a write
// error. The check runs before appending, so the kept body never exceeds maxBody: with maxBody
// 100, chunks of 60 and 60 keep the first chunk and abort on the second.
size_t OnBody(char* data, size_t size, size_t n, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    if (t->answer.body.size() + len > t->maxBody) {
        t->bodyTooLong = true;
        return 0;  // aborts the transfer
    }
    t->answer.body.append(data, len);
    return len;
}

// Called once per header line, the status line and the closing blank line included. The running
// byte count is checked first, so an oversized header block aborts before its line is read.
size_t OnHeader(char* data, size_t size, size_t n, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    t->headerBytes += len;
    if (t->headerBytes > kMaxHeaderBytes) {
        t->headersTooLong = true;
        return 0;
    }
    std::string_view line(data, len);
    if (StartsWithNoCase(line, "HTTP/")) {
        // A new answer (after 100 Continue, say): only the last one's headers count.
        t->answer.contentType.clear();
        t->answer.date.clear();
        t->answer.wwwAuthenticate.clear();
    } else if (StartsWithNoCase(line, "content-type:")) {
        // 13 is the length of "content-type:", as 5 and 17 below are for "date:" and
        // "www-authenticate:". A repeated Content-Type or Date keeps the last value.
        t->answer.contentType = Trim(line.substr(13));
    } else if (StartsWithNoCase(line, "date:")) {
        t->answer.date = Trim(line.substr(5));
    } else if (StartsWithNoCase(line, "www-authenticate:")) {
        // Several WWW-Authenticate lines are kept in order, up to 16; later ones are ignored.
        if (t->answer.wwwAuthenticate.size() < 16)
            t->answer.wwwAuthenticate.push_back(Trim(line.substr(17)));
    }
    return len;
}

// Only the upload figures are used. A nonzero return makes libcurl end with
// CURLE_ABORTED_BY_CALLBACK, so the cancel flag is polled here while the transfer runs.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow)
{
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel && t->cancel->load())
        return 1;  // aborts the transfer
    // With ultotal 0 (size not yet known, or an empty body) no percent is reported.
    if (t->progress && *t->progress && ultotal > 0) {
        // Example: 512 of 2048 bytes sent gives 25. The callback fires only when the whole percent
        // changes, so each value is reported once.
        int percent = static_cast<int>(std::clamp<curl_off_t>(ulnow * 100 / ultotal, 0, 100));
        if (percent != t->lastPercent) {
            t->lastPercent = percent;
            (*t->progress)(percent);
        }
    }
    return 0;
}

// The size flags are tested before the code, because a cap hit in OnBody or OnHeader surfaces only
// as a write error. Text in libcurl's error buffer is preferred over its generic message.
std::string TransportReason(CURLcode code, const Transfer& t, const char* detail, const HttpRequest& r,
    const HttpOptions& o)
{
    std::string words = detail && *detail ? detail : curl_easy_strerror(code);
    if (t.bodyTooLong)
        return "设备的回答过长（超过 " + std::to_string(o.maxAnswerBytes) + " 字节）";
    if (t.headersTooLong)
        return "设备的回答头过长（超过 " + std::to_string(kMaxHeaderBytes) + " 字节）";
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
        return "连接失败：" + words;
    case CURLE_ABORTED_BY_CALLBACK:
        return "已取消（" + words + "）";
    case CURLE_OPERATION_TIMEDOUT:
        return "设备没有及时回答：" + words;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return "加密连接失败：" + words;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return "设备地址无效：" + words;
    default:
        return "与设备通信失败：" + words;
    }
}

}  // namespace

struct HttpClient::Handle {
    std::unique_ptr<CURL, EasyDeleter> easy;
};

// The easy handle is created lazily, by the first Post.
HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)), handle_(std::make_unique<Handle>())
{
    GlobalInit();
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

// curl_easy_reset clears every option, so each call sets them all again below. A cancel already
// raised fails before anything is sent.
Result<HttpAnswer> HttpClient::Post(const HttpRequest& request)
{
    if (!handle_->easy) {
        handle_->easy.reset(curl_easy_init());
        if (!handle_->easy)
            return Result<HttpAnswer>::Fail("无法创建网络连接（curl_easy_init）");
    }
    CURL* c = handle_->easy.get();
    curl_easy_reset(c);  // keeps the open connections

    Transfer t;
    t.maxBody = options_.maxAnswerBytes;
    t.progress = &request.progress;
    t.cancel = options_.cancel;
    if (t.cancel && t.cancel->load())
        return Result<HttpAnswer>::Fail("已取消");
    char error[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // On success curl_slist_append returns the list head, which now owns the old nodes as well, so
    // the old pointer is released rather than freed. On failure the old list stays as it was,
    // still owned, and false is returned.
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next) {
            (void)headers.release();
            headers.reset(next);
        }
        return next != nullptr;
    };
    // Header values are ours or checked for line breaks before they get here.
    bool headersOk = add("Expect:");
    if (!request.contentType.empty())
        headersOk = headersOk && add("Content-Type: " + request.contentType);
    if (!request.authorization.empty())
        headersOk = headersOk && add("Authorization: " + request.authorization);
    if (!headersOk)
        return Result<HttpAnswer>::Fail("无法创建网络请求（out of memory）");
    // A CR or LF would end a header line early and start another, so such values are refused.
    for (char ch : request.contentType + request.authorization)
        if (ch == '\r' || ch == '\n')
            return Result<HttpAnswer>::Fail("请求头含有换行，已拒绝");

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed and only http and https are allowed, so the transfer stays on the
    // given address and protocol.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts when several threads run transfers.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
    // A positive timeout on the request replaces the client's total timeout.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.totalTimeoutMs > 0 ? request.totalTimeoutMs : options_.totalTimeoutMs);
    if (request.totalTimeoutMs > options_.totalTimeoutMs) {
        // A long transfer (an image) may take its time, but not stand still longer than a call may.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Example: with the client's 10000 ms, a transfer slower than 1 byte per second for 10
        // seconds is aborted, however long its own total timeout is.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, options_.totalTimeoutMs / 1000));
    }
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // POSTFIELDS needs a non-null pointer even for an empty body. The explicit size makes libcurl
    // send exactly body.size() bytes, zero bytes included. libcurl reads from this memory without
    // copying it, so the body must outlive perform.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data() ? request.body.data() : "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // Peer and host-name checks are switched on or off together; 2 is the value that checks the
    // name.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, options_.verifyTls ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, options_.verifyTls ? 2L : 0L);
    if (!options_.caFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, options_.caFile.c_str());
    // Progress calls are switched on only when someone listens or may cancel.
    if (request.progress || options_.cancel) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    }

    CURLcode code = curl_easy_perform(c);
    // The handle outlives this call; nothing may point at this frame afterwards.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    if (code != CURLE_OK)
        return Result<HttpAnswer>::Fail(TransportReason(code, t, error, request, options_));
    // Any status, 401 and 5xx included, comes back as an answer for callers to judge.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.answer.status);
    return std::move(t.answer);
}

// CURLU_NON_SUPPORT_SCHEME lets schemes libcurl cannot transfer, such as rtsp, be parsed. The
// check below then narrows the result to the three accepted schemes.
Result<UrlParts> ParseUrl(const std::string& url)
{
    GlobalInit();
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u)
        return Result<UrlParts>::Fail("无法解析地址（out of memory）");
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK)
        return Result<UrlParts>::Fail(std::string("设备给出的地址无效（") + curl_url_strerror(rc) + "）");
    // Returns one part, or an empty string when the URL has none. The libcurl-allocated text is
    // copied out before CurlString frees it.
    auto part = [&](CURLUPart p) {
        char* s = nullptr;
        if (curl_url_get(u.get(), p, &s, 0) != CURLUE_OK || !s)
            return std::string();
        CurlString owned(s);
        return std::string(s);
    };
    UrlParts out;
    out.scheme = part(CURLUPART_SCHEME);
    std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(),
        [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (out.scheme != "http" && out.scheme != "https" && out.scheme != "rtsp")
        return Result<UrlParts>::Fail("设备给出的地址不是 http、https 或 rtsp 地址");
    out.host = part(CURLUPART_HOST);
    // An IPv6 literal comes back bracketed, e.g. [fe80::1]; the brackets are removed so host holds
    // the bare address.
    if (out.host.size() > 2 && out.host.front() == '[' && out.host.back() == ']')
        out.host = out.host.substr(1, out.host.size() - 2);
    // Without CURLU_DEFAULT_PORT libcurl returns only a port written in the URL, so port is
    // otherwise empty.
    out.port = part(CURLUPART_PORT);
    out.target = part(CURLUPART_PATH);
    if (out.target.empty())
        out.target = "/";
    std::string query = part(CURLUPART_QUERY);
    if (!query.empty())
        out.target += "?" + query;
    if (out.host.empty())
        return Result<UrlParts>::Fail("设备给出的地址没有主机");
    return out;
}

Result<std::string> KeepOnHost(const std::string& url, const std::string& host)
{
    auto parts = ParseUrl(url);
    if (!parts)
        return parts.outcome();
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    // Rebuilt from the parts: user information the device wrote into the URL is dropped
    // (the caller adds the login where one is needed).
    std::string out = parts->scheme + "://";
    out += h;
    if (!parts->port.empty())
        out += ":" + parts->port;
    out += parts->target;
    return out;
}

// The lead byte gives the length of each UTF-8 sequence: 0xxxxxxx is 1 byte, 110xxxxx is 2,
// 1110xxxx is 3 and 11110xxx is 4. Each continuation byte must be 10xxxxxx. A bad lead byte or a
// broken sequence costs one byte. A character that would pass maxBytes ends the copy, so no
// character is cut in half.
std::string ReasonText(std::string_view text, std::size_t maxBytes)
{
    std::string out;
    for (std::size_t i = 0; i < text.size() && out.size() < maxBytes;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > text.size()) {
            ++i;  // a broken byte sequence is dropped
            continue;
        }
        bool valid = true;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                valid = false;
        if (!valid) {
            ++i;
            continue;
        }
        // Each run of control characters, tab, CR and LF included, becomes one space, and none is
        // added at the start: "a\r\nb" gives "a b".
        if (len == 1 && (c < 0x20 || c == 0x7f)) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            if (out.size() + len > maxBytes)
                break;
            out.append(text.substr(i, len));
        }
        i += len;
    }
    // Removes trailing spaces, whether left by control characters or present in the text.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// curl_getdate reads the usual HTTP date formats and returns -1 when it cannot; an empty header
// skips the call.
std::int64_t ParseHttpDate(const std::string& date)
{
    if (date.empty())
        return -1;
    return static_cast<std::int64_t>(curl_getdate(date.c_str(), nullptr));
}

}  // namespace kestrel::onvif
