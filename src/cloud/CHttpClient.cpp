#include "cloud/CHttpClient.h"

#include "cloud/HttpText.h"
#include "cloud/PartnerJson.h"
#include "win/CodePage.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <utility>

CurlEasy::CurlEasy() : handle_(curl_easy_init()) {}

CurlEasy::~CurlEasy() { reset(); }

CurlEasy::CurlEasy(CurlEasy&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

CurlEasy& CurlEasy::operator=(CurlEasy&& other) noexcept
{
    if (this != &other) {
        reset();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

void CurlEasy::reset()
{
    if (handle_)
        curl_easy_cleanup(static_cast<CURL*>(std::exchange(handle_, nullptr)));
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

size_t AppendChunk(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

constexpr char kLoginPath[] = "/api/partner/account/login";
constexpr char kReportPath[] = "/api/partner/device/report";

} // namespace

CHttpClient::CHttpClient(PartnerSettings settings) : settings_(std::move(settings)) {}

int CHttpClient::Post(const std::string& url, const std::string& body, std::string& response)
{
    if (!curl_.valid())
        return -1;
    // The handle goes with this request, whatever happens below.
    CurlEasy curl = std::move(curl_);
    CURL* h = static_cast<CURL*>(curl.get());

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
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

    // Sent exactly as written, blanks after the colons included or left out as here.
    HeaderList headers;
    bool listed = Append(headers, "Accept: */*,application/json") &&
                  Append(headers, "Accept-Charset:UTF8") &&
                  Append(headers, "Accept-Language: zh-cn;q=0.8,en;q=0.6,ja;q=0.4") &&
                  Append(headers, "Content-Type:application/json") &&
                  Append(headers, "Authorization:" + settings_.clientId);
    // Only device reports carry the token; a URL that merely starts with the path does not.
    const size_t at = url.find(kReportPath);
    if (listed && at != std::string::npos && at > 0)
        listed = Append(headers, "VelToken:" + settings_.accessToken);
    if (!listed)
        return -1;
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    // The body goes out up to its first NUL byte, as a C string would.
    const std::string sent(body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, sent.c_str());

    std::string buffer;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendChunk);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &buffer);

    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        const char* text = curl_easy_strerror(rc);
        std::fprintf(stderr, "curl_easy_perform() failed: %s\n", text);
        response = text;
        return -2;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response = win::SanitizeUtf8(buffer);
    // Diagnostics only; the access token and other secrets never reach the output.
    std::printf("response code %ld \n", status);
    std::printf("response data : \n %s\n", MaskSecrets(response).c_str());
    std::fflush(stdout);
    return 0;
}

int CHttpClient::Login(const std::string& account, const std::string& password, std::string& response)
{
    const std::string body = ComposeJsonObject({{"accountName", account},
                                                {"password", password},
                                                {"clientId", settings_.clientId},
                                                {"clientSecret", settings_.clientSecret}});
    return Post(settings_.server + kLoginPath, body, response);
}

int CHttpClient::ReportDevice(const std::string& id, const std::string& uuid, const std::string& sn,
                              const std::string& iccid, std::string& response)
{
    const std::string body = ComposeJsonObject({{"id", id}, {"sn", sn}, {"uuid", uuid}, {"iccid", iccid}});
    return Post(settings_.server + kReportPath, body, response);
}
