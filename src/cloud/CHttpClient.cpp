#include "cloud/CHttpClient.h"

#include "cloud/CloudLog.h"
#include "cloud/HttpText.h"
#include "cloud/PartnerJson.h"
#include "win/CodePage.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// libcurl's process-wide set-up, once, before the first handle of any thread; never undone.
void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* NewEasy()
{
    InitCurlOnce();
    return curl_easy_init();
}

CURLSH* NewShare()
{
    InitCurlOnce();
    CURLSH* share = curl_share_init();
    if (!share)
        return nullptr;
    for (curl_lock_data what : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
        if (curl_share_setopt(share, CURLSHOPT_SHARE, what) != CURLSHE_OK) {
            curl_share_cleanup(share);
            return nullptr;
        }
    }
    return share;
}

} // namespace

template <>
CurlHandle<CurlEasyKind>::CurlHandle() : handle_(NewEasy())
{
}

template <>
void CurlHandle<CurlEasyKind>::reset()
{
    if (handle_)
        curl_easy_cleanup(static_cast<CURL*>(std::exchange(handle_, nullptr)));
}

template <>
CurlHandle<CurlShareKind>::CurlHandle() : handle_(NewShare())
{
}

template <>
void CurlHandle<CurlShareKind>::reset()
{
    if (handle_)
        curl_share_cleanup(static_cast<CURLSH*>(std::exchange(handle_, nullptr)));
}

bool HasControlCharacters(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

namespace {

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

bool Append(HeaderList& list, const std::string& line)
{
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown)
        return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

// The answer as it arrives; a body past kMaxAnswerBytes stops the transfer.
struct AnswerBuffer {
    std::string bytes;
    bool overflow = false;
};

size_t AppendChunk(char* data, size_t size, size_t count, void* user)
{
    auto* answer = static_cast<AnswerBuffer*>(user);
    const size_t n = size * count;
    if (n > kMaxAnswerBytes - answer->bytes.size()) {
        answer->overflow = true;
        return 0;  // anything short of n fails the transfer
    }
    answer->bytes.append(data, n);
    return n;
}

// Called about once a second even while nothing moves, so an abort is seen in time.
int CheckAbort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

bool IsHttpsUrl(const std::string& url)
{
    static constexpr char kScheme[] = "https://";
    if (url.size() < sizeof kScheme - 1)
        return false;
    for (size_t i = 0; i + 1 < sizeof kScheme; ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i])
            return false;
    return true;
}

HttpResult Fail(const std::string& text)
{
    CloudLog(LogStream::Err, "curl_easy_perform() failed: " + text + "\n");
    return HttpResult::Fail(text);
}

constexpr char kLoginPath[] = "/api/partner/account/login";
constexpr char kReportPath[] = "/api/partner/device/report";

} // namespace

CHttpClient::CHttpClient(PartnerSettings settings, TransferControl control)
    : settings_(std::move(settings)),
      control_(control),
      curl_(control.easy && control.easy->valid() ? CurlEasy(nullptr) : CurlEasy())
{
}

HttpResult CHttpClient::Post(const std::string& url, const std::string& body, SendToken token)
{
    // A lent handle stays with the caller; the client's own goes with this request, whatever
    // happens below.
    const bool lent = control_.easy && control_.easy->valid();
    CurlEasy own = std::move(curl_);
    // Without a handle, or once the one request is served, nothing is sent and there is nothing to say.
    if (served_ || (!lent && !own.valid()))
        return HttpResult::Fail(kNothingSentText);
    served_ = true;
    CURL* h = static_cast<CURL*>(lent ? control_.easy->get() : own.get());
    // Nothing the previous request of a pass set (its body, its headers, its answer buffer) is
    // left on a lent handle; its open connection and TLS session are.
    if (lent)
        curl_easy_reset(h);

    if (!IsHttpsUrl(url))
        return Fail("Only https addresses are allowed for the partner service; nothing was sent");
    // Header values that came from the network (the access token) must not split the request.
    if (HasControlCharacters(settings_.clientId) || HasControlCharacters(settings_.accessToken))
        return Fail("A header value holds control characters; nothing was sent");

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.caBundle.empty()) {
        // A configured bundle replaces the system's roots instead of adding to them.
        curl_easy_setopt(h, CURLOPT_CAINFO, settings_.caBundle.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, settings_.connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, settings_.totalTimeoutMs);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (control_.share && control_.share->valid())
        curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH*>(control_.share->get()));
    if (control_.abort) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CheckAbort);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(control_.abort));
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    // Sent exactly as written, blanks after the colons included or left out as here.
    HeaderList headers;
    bool listed = Append(headers, "Accept: */*,application/json") &&
                  Append(headers, "Accept-Charset:UTF8") &&
                  Append(headers, "Accept-Language: zh-cn;q=0.8,en;q=0.6,ja;q=0.4") &&
                  Append(headers, "Content-Type:application/json") &&
                  Append(headers, "Authorization:" + settings_.clientId);
    if (listed && token == SendToken::Yes)
        listed = Append(headers, "VelToken:" + settings_.accessToken);
    if (!listed)
        return HttpResult::Fail(kNothingSentText);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    // The body goes out up to its first NUL byte, as a C string would.
    const std::string sent(body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, sent.c_str());

    AnswerBuffer answer;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendChunk);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);

    const CURLcode rc = curl_easy_perform(h);
    if (answer.overflow)
        return Fail("The partner service's answer is longer than " + std::to_string(kMaxAnswerBytes >> 20) +
                    " MiB; it was cut off");
    if (rc != CURLE_OK)
        return Fail(curl_easy_strerror(rc));
    HttpAnswer result;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    result.body = win::SanitizeUtf8(answer.bytes);
    // The access token and other secrets never reach the output.
    CloudLog(LogStream::Out, "response code " + std::to_string(result.status) + " \n");
    CloudLog(LogStream::Out, "response data : \n " + MaskSecrets(result.body) + "\n");
    return result;
}

HttpResult CHttpClient::Login(const std::string& account, const std::string& password)
{
    const std::string body = ComposeJsonObject({{"accountName", account},
                                                {"password", password},
                                                {"clientId", settings_.clientId},
                                                {"clientSecret", settings_.clientSecret}});
    return Post(settings_.server + kLoginPath, body, SendToken::No);
}

HttpResult CHttpClient::ReportDevice(const DeviceReport& report)
{
    const std::string body =
        ComposeJsonObject({{"id", report.id}, {"sn", report.sn}, {"uuid", report.uuid}, {"iccid", report.iccid}});
    return Post(settings_.server + kReportPath, body, SendToken::Yes);
}
