/*
 * Talks SOAP 1.2 to an ONVIF device: it builds envelopes, logs in, reads answers, and turns faults
 * and HTTP errors into reasons with recognisable prefixes. Every SOAP request goes through Call;
 * PostSoap sends it and handles the HTTP digest exchange, and Call parses and classifies the
 * answer. State carries across calls. GetSystemDateAndTime sets clockOffset_, which every
 * UsernameToken timestamp uses. SetChallenge sets digest_ and nonceCount_, which Authorization
 * reads. GetServices fills services_, which the media calls reach through EnsureServices. Firmware
 * goes to an upload address from StartFirmwareUpgrade, or inside a multipart SOAP message.
 */
#include "onvif/OnvifDevice.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace kestrel::onvif {

namespace {

// PostSoap appends the action to this per request, since SOAP 1.2 carries the action in the
// Content-Type.
constexpr std::string_view kSoapContentType = "application/soap+xml; charset=utf-8";
constexpr std::string_view kWsseFailed = "FailedAuthentication";

std::int64_t SystemNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Declares the s, tds, trt and tt prefixes once, so the headers and bodies passed in may use them
// without their own declarations. The Header element is left out when there is no header; the
// extra 400 bytes reserved cover the fixed markup.
std::string Envelope(std::string_view header, std::string_view body)
{
    std::string s;
    s.reserve(header.size() + body.size() + 400);
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
         "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
         "xmlns:tt=\"http://www.onvif.org/ver10/schema\">";
    if (!header.empty())
        s.append("<s:Header>").append(header).append("</s:Header>");
    s.append("<s:Body>").append(body).append("</s:Body></s:Envelope>");
    return s;
}

// Walks a fault's Code and its Subcodes; true when one of them names a refused login.
bool FaultIsLoginRefusal(const XmlElement& fault)
{
    // Each level's Value is checked before descending into its Subcode, so a refusal at any depth
    // counts. A match is NotAuthorized in ns::kError or kWsseFailed in ns::kWsse.
    const XmlElement* code = fault.Child(ns::kSoap, "Code");
    while (code) {
        const XmlElement* value = code->Child(ns::kSoap, "Value");
        if (value) {
            if ((value->textNs == ns::kError && value->textLocal == "NotAuthorized") ||
                (value->textNs == ns::kWsse && value->textLocal == kWsseFailed))
                return true;
        }
        code = code->Child(ns::kSoap, "Subcode");
    }
    return false;
}

// Range checks only: day 31 passes for every month and second 60 allows a leap second; timegm then
// folds such values into the following day or minute.
bool ValidDate(int y, int mo, int d, int h, int mi, int s)
{
    return y >= 1970 && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h >= 0 && h <= 23 && mi >= 0 &&
        mi <= 59 && s >= 0 && s <= 60;
}

// Reads an unsigned decimal inside surrounding whitespace. More than 9 digits (e - b > 8) is
// refused, so the value always fits an int. A sign, an inner space or an empty text gives nullopt.
// Example: " 07 " gives 7.
std::optional<int> ToInt(const std::string& text)
{
    std::size_t b = text.find_first_not_of(" \t\r\n");
    std::size_t e = text.find_last_not_of(" \t\r\n");
    if (b == std::string::npos || e - b > 8)
        return std::nullopt;
    int v = 0;
    for (std::size_t i = b; i <= e; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

std::string Trimmed(const std::string& s)
{
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The body is added only when it contains no '<', so HTML or XML error pages are not shown; plain
// text is cut to 120 bytes.
std::string HttpStatusReason(long status, const std::string& body)
{
    std::string r = "设备回答了错误（HTTP " + std::to_string(status) + "）";
    std::string words = ReasonText(body, 120);
    if (!words.empty() && body.find('<') == std::string::npos)
        r += "：" + words;
    return r;
}

}  // namespace

// Every refused login in this file is reported as kLoginRefused followed by a bracketed detail, so
// a prefix match still recognises it after callers pass it on.
bool IsLoginRefused(std::string_view reason)
{
    return reason.substr(0, kLoginRefused.size()) == kLoginRefused;
}

// Joins the first Reason Text, cut to 160 bytes, with the Code/Subcode chain joined by '/', each
// value cut to 60 bytes. Example: Code Sender, Subcode NotAuthorized and text Denied give the
// fixed prefix, then ：Denied, then （Sender/NotAuthorized）. Returns empty when there is no Fault,
// and callers use that to tell a fault from a plain answer.
std::string FaultReason(const XmlElement& envelope)
{
    const XmlElement* body = envelope.Child(ns::kSoap, "Body");
    const XmlElement* fault = body ? body->Child(ns::kSoap, "Fault") : nullptr;
    if (!fault)
        return {};
    std::string text;
    if (const XmlElement* reason = fault->Child(ns::kSoap, "Reason"))
        if (const XmlElement* t = reason->Child(ns::kSoap, "Text"))
            text = ReasonText(t->text, 160);
    std::string codes;
    for (const XmlElement* code = fault->Child(ns::kSoap, "Code"); code; code = code->Child(ns::kSoap, "Subcode")) {
        if (const XmlElement* value = code->Child(ns::kSoap, "Value")) {
            // The local part is preferred; the raw text stands in when textLocal is empty.
            std::string local = ReasonText(value->textLocal.empty() ? value->text : value->textLocal, 60);
            if (!local.empty())
                codes += (codes.empty() ? "" : "/") + local;
        }
    }
    std::string r = "设备拒绝了请求";
    if (!text.empty())
        r += "：" + text;
    if (!codes.empty())
        r += "（" + codes + "）";
    return r;
}

// Reads an xs:duration into whole seconds, counting a year as 365 days and a month as 30. M means
// months before T and minutes after it. Example: PT1M30S gives 90, and P1DT2H gives 93600.
std::optional<std::int64_t> ParseDurationSeconds(std::string_view text)
{
    std::size_t b = text.find_first_not_of(" \t\r\n");
    std::size_t e = text.find_last_not_of(" \t\r\n");
    if (b == std::string_view::npos)
        return std::nullopt;
    text = text.substr(b, e - b + 1);
    // The text must start with P, so a leading minus sign gives nullopt.
    if (text.empty() || text[0] != 'P')
        return std::nullopt;
    std::int64_t total = 0;
    std::int64_t number = 0;
    bool haveNumber = false;
    bool inTime = false;
    bool fraction = false;
    int parts = 0;
    int timeParts = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            if (!fraction) {
                // Keeps each number near 10^9 at most, so number times the largest unit
                // (365*86400) stays far inside int64.
                if (number > 100000000)
                    return std::nullopt;
                number = number * 10 + (c - '0');
            }
            haveNumber = true;
            continue;
        }
        if (c == '.') {
            fraction = true;  // fractions of a second are dropped
            continue;
        }
        if (c == 'T') {
            // T may appear once, only between parts and never straight after a number.
            if (inTime || haveNumber)
                return std::nullopt;
            inTime = true;
            continue;
        }
        if (!haveNumber)
            return std::nullopt;
        std::int64_t unit;
        if (!inTime && c == 'Y') unit = 365 * 86400;
        else if (!inTime && c == 'M') unit = 30 * 86400;
        else if (!inTime && c == 'D') unit = 86400;
        else if (inTime && c == 'H') unit = 3600;
        else if (inTime && c == 'M') unit = 60;
        else if (inTime && c == 'S') unit = 1;
        else return std::nullopt;
        total += number * unit;
        ++parts;
        timeParts += inTime ? 1 : 0;
        number = 0;
        haveNumber = false;
        fraction = false;
    }
    // Refuses a trailing number without a unit, a bare P, and a T with nothing after it, as in
    // P1DT.
    if (haveNumber || parts == 0 || (inTime && timeParts == 0))
        return std::nullopt;
    return total;
}

// host_ is the host that every address the device reports is rebased onto; it stays empty when
// deviceUrl_ cannot be parsed.
OnvifDevice::OnvifDevice(std::string deviceUrl, Credentials login, DeviceOptions options)
    : deviceUrl_(std::move(deviceUrl)), login_(std::move(login)), options_(std::move(options)),
      http_(options_.http), now_(SystemNow)
{
    if (auto parts = ParseUrl(deviceUrl_))
        host_ = parts->host;
}

OnvifDevice::~OnvifDevice() = default;
OnvifDevice::OnvifDevice(OnvifDevice&&) noexcept = default;
OnvifDevice& OnvifDevice::operator=(OnvifDevice&&) noexcept = default;

void OnvifDevice::SetChallenge(DigestChallenge challenge)
{
    // The count goes on while the nonce stays the same: a device refuses a count it saw.
    if (!digest_ || digest_->nonce != challenge.nonce)
        nonceCount_ = 0;
    digest_ = std::move(challenge);
}

// Returns empty before any challenge. The digest uri is the request target (path and query).
// nonceCount_ is raised before use, so the first request on a nonce sends 1. Each request gets a
// fresh random client nonce.
std::string OnvifDevice::Authorization(const std::string& url)
{
    if (!digest_)
        return {};
    auto parts = ParseUrl(url);
    if (!parts)
        return {};
    return DigestAuthorization(*digest_, login_.user, login_.password, "POST", parts->target, ++nonceCount_,
        HexLower(RandomBytes(16)));
}

Result<HttpAnswer> OnvifDevice::PostSoap(const std::string& url, std::string_view action, std::string_view body,
    bool login)
{
    // Once the device asked for HTTP digest, the login travels there alone.
    std::string header;
    // Before any digest challenge the login goes as a WS-Security UsernameToken; its timestamp is
    // shifted by clockOffset_ to match the device's clock.
    if (login && !digest_) {
        std::string nonce = RandomBytes(16);
        if (nonce.empty())
            return Result<HttpAnswer>::Fail("无法生成随机数（RAND_bytes）");
        header = UsernameTokenHeader(login_.user, login_.password, nonce, UtcTimestamp(now_() + clockOffset_));
    }
    std::string envelope = Envelope(header, body);
    HttpRequest request;
    request.url = url;
    request.contentType = std::string(kSoapContentType) + "; action=\"" + std::string(action) + "\"";
    // body is a view into envelope, so envelope must stay alive until Post returns; the view is
    // set again below after envelope is rebuilt.
    request.body = envelope;
    if (login)
        request.authorization = Authorization(url);
    auto answer = http_.Post(request);
    // Only a 401 on a call with login goes further; transport faults and every other status return
    // unchanged.
    if (!answer || answer->status != 401 || !login)
        return answer;

    // A challenge: answer it once. A second 401 for a fresh nonce means the login is wrong.
    bool hadNonce = digest_.has_value();
    auto challenge = ParseDigestChallenge(answer->wwwAuthenticate);
    if (!challenge) {
        if (answer->wwwAuthenticate.empty())
            return Result<HttpAnswer>::Fail(std::string(kLoginRefused) + "（HTTP 401）");
        return challenge.outcome();
    }
    // The same nonce again without the stale flag means the device already judged a digest for it
    // and refused, so the login itself is wrong.
    if (hadNonce && !challenge->stale && challenge->nonce == digest_->nonce)
        return Result<HttpAnswer>::Fail(std::string(kLoginRefused) + "（HTTP 401）");
    SetChallenge(std::move(challenge.value()));
    // The resent envelope carries no UsernameToken, because the digest now carries the login.
    envelope = Envelope({}, body);
    request.body = envelope;
    request.authorization = Authorization(url);
    answer = http_.Post(request);
    // A stale flag on the second 401 means only the nonce expired, so one more try with the new
    // nonce follows. Any other 401, or a third one, is a refused login. A transport fault on a
    // retry is returned as it is.
    if (answer && answer->status == 401) {
        auto again = ParseDigestChallenge(answer->wwwAuthenticate);
        if (again && again->stale) {
            SetChallenge(std::move(again.value()));
            request.authorization = Authorization(url);
            answer = http_.Post(request);
            if (answer && answer->status != 401)
                return answer;
        }
        if (answer)
            return Result<HttpAnswer>::Fail(std::string(kLoginRefused) + "（HTTP 401）");
    }
    return answer;
}

// Returns the first element inside Body. With Login::IfAsked the request first goes without login;
// on a 401 or a refusal fault it is repeated once with Login::Always if a user is set, and that
// repeat cannot recurse again. The checks run in this order: unreadable XML, not an Envelope, no
// Body, a Fault, a non-2xx status. A device's fault text therefore wins over its HTTP status.
Result<XmlElement> OnvifDevice::Call(const std::string& url, std::string_view action, std::string_view body,
    Login login)
{
    if (url.empty())
        return Result<XmlElement>::Fail("设备没有提供这项服务");
    auto answer = PostSoap(url, action, body, login == Login::Always);
    if (!answer)
        return answer.outcome();
    if (answer->status == 401 && login == Login::IfAsked && !login_.user.empty())
        return Call(url, action, body, Login::Always);
    // Set only for answers that arrived; GetSystemDateAndTime reads it even when the call then
    // fails.
    lastHttpDate_ = answer->date;

    XmlLimits limits;
    limits.maxBytes = options_.http.maxAnswerBytes;
    auto doc = ParseXml(answer->body, limits);
    if (!doc) {
        // An unreadable 401 is a refused login. Other unreadable non-2xx answers report the status
        // and any plain-text body.
        if (answer->status == 401)
            return Result<XmlElement>::Fail(std::string(kLoginRefused) + "（HTTP 401）");
        if (answer->status < 200 || answer->status >= 300)
            return Result<XmlElement>::Fail(HttpStatusReason(answer->status, answer->body));
        return Result<XmlElement>::Fail("设备的回答无法读取：" + doc.reason());
    }
    if (!doc->Is(ns::kSoap, "Envelope")) {
        if (answer->status < 200 || answer->status >= 300)
            return Result<XmlElement>::Fail(HttpStatusReason(answer->status, answer->body));
        return Result<XmlElement>::Fail("设备的回答不是 SOAP 1.2 报文（wrong namespace）");
    }
    const XmlElement* bodyElement = doc->Child(ns::kSoap, "Body");
    if (!bodyElement)
        return Result<XmlElement>::Fail("设备的回答没有 SOAP 正文（no Body）");
    if (const XmlElement* fault = bodyElement->Child(ns::kSoap, "Fault")) {
        bool refused = FaultIsLoginRefusal(*fault) || answer->status == 401;
        if (refused && login == Login::IfAsked && !login_.user.empty())
            return Call(url, action, body, Login::Always);
        if (refused)
            return Result<XmlElement>::Fail(std::string(kLoginRefused) + "（" + FaultReason(*doc) + "）");
        return Result<XmlElement>::Fail(FaultReason(*doc));
    }
    if (answer->status < 200 || answer->status >= 300)
        return Result<XmlElement>::Fail(HttpStatusReason(answer->status, answer->body));
    // Refusing an empty Body guarantees that front() below has an element.
    if (bodyElement->children.empty())
        return Result<XmlElement>::Fail("设备的回答是空的（empty Body）");
    // Body is found again through the non-const document so that its first child can be moved out
    // rather than copied.
    for (XmlElement& part : doc.value().children)
        if (part.Is(ns::kSoap, "Body"))
            return std::move(part.children.front());
    return Result<XmlElement>::Fail("设备的回答没有 SOAP 正文（no Body）");
}

// Stores clockOffset_ as the device's UTC time minus the local clock. Example: the device says
// 1000 while now_ gives 940, so the offset is 60 and later token timestamps use now_()+60. Without
// a usable UTCDateTime, the Date header is used and fromHttpDate is set.
Result<DeviceClock> OnvifDevice::GetSystemDateAndTime()
{
    // Cleared so that a Date from an earlier call is not taken for this one.
    lastHttpDate_.clear();
    auto answer = Call(deviceUrl_, "http://www.onvif.org/ver10/device/wsdl/GetSystemDateAndTime",
        "<tds:GetSystemDateAndTime/>", Login::IfAsked);
    if (!answer) {
        // A device that wants a login even for its clock still dates its answers: that date
        // sets the token's time for the calls to come.
        std::int64_t date = ParseHttpDate(lastHttpDate_);
        // Only a readable, positive date changes the offset; otherwise the previous offset stays.
        if (date > 0)
            clockOffset_ = date - now_();
        return answer.outcome();
    }
    if (!answer->Is(ns::kDevice, "GetSystemDateAndTimeResponse"))
        return Result<DeviceClock>::Fail("设备的回答不是时间（unexpected element）");
    DeviceClock clock;
    const XmlElement* sdt = answer->Child(ns::kDevice, "SystemDateAndTime");
    const XmlElement* utc = sdt ? sdt->Child(ns::kSchema, "UTCDateTime") : nullptr;
    bool have = false;
    if (utc) {
        auto y = ToInt(utc->TextAt({{ns::kSchema, "Date"}, {ns::kSchema, "Year"}}));
        auto mo = ToInt(utc->TextAt({{ns::kSchema, "Date"}, {ns::kSchema, "Month"}}));
        auto d = ToInt(utc->TextAt({{ns::kSchema, "Date"}, {ns::kSchema, "Day"}}));
        auto h = ToInt(utc->TextAt({{ns::kSchema, "Time"}, {ns::kSchema, "Hour"}}));
        auto mi = ToInt(utc->TextAt({{ns::kSchema, "Time"}, {ns::kSchema, "Minute"}}));
        auto s = ToInt(utc->TextAt({{ns::kSchema, "Time"}, {ns::kSchema, "Second"}}));
        if (y && mo && d && h && mi && s && ValidDate(*y, *mo, *d, *h, *mi, *s)) {
            std::tm tm{};
            tm.tm_year = *y - 1900;
            tm.tm_mon = *mo - 1;
            tm.tm_mday = *d;
            tm.tm_hour = *h;
            tm.tm_min = *mi;
            tm.tm_sec = *s;
            // timegm reads tm as UTC; mktime would apply the local time zone.
            clock.utc = static_cast<std::int64_t>(timegm(&tm));
            have = true;
        }
    }
    if (!have) {
        std::int64_t date = ParseHttpDate(lastHttpDate_);
        if (date <= 0)
            return Result<DeviceClock>::Fail("设备没有给出它的时间（no UTCDateTime, no Date header）");
        clock.utc = date;
        clock.fromHttpDate = true;
    }
    clockOffset_ = clock.utc - now_();
    return clock;
}

// Finds the device and media service addresses, each rebased onto host_. GetCapabilities is asked
// only when GetServices answers with a fault, an HTTP error or an unexpected element; a refused
// login or any other failure ends the search. An address KeepOnHost rejects leaves device at
// deviceUrl_ and media empty. services_ is set only on success, so the next EnsureServices tries
// again after a failure.
Result<Services> OnvifDevice::GetServices()
{
    auto answer = Call(deviceUrl_, "http://www.onvif.org/ver10/device/wsdl/GetServices",
        "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>", Login::IfAsked);
    Services found;
    found.device = deviceUrl_;
    auto keep = [&](const std::string& xaddr, std::string& into) {
        if (auto url = KeepOnHost(Trimmed(xaddr), host_))
            into = url.value();
    };
    if (answer && answer->Is(ns::kDevice, "GetServicesResponse")) {
        for (const XmlElement* s : answer->Children(ns::kDevice, "Service")) {
            std::string space = Trimmed(s->TextAt({{ns::kDevice, "Namespace"}}));
            std::string xaddr = s->TextAt({{ns::kDevice, "XAddr"}});
            // Other namespaces are ignored, and a later entry for the same namespace overwrites an
            // earlier one.
            if (space == ns::kDevice)
                keep(xaddr, found.device);
            else if (space == ns::kMedia)
                keep(xaddr, found.media);
        }
    } else {
        if (!answer && IsLoginRefused(answer.reason()))
            return answer.outcome();
        // Transport faults end here too: GetCapabilities would meet the same silence.
        if (!answer && answer.reason().rfind("设备拒绝了请求", 0) != 0 &&
            answer.reason().rfind("设备回答了错误", 0) != 0)
            return answer.outcome();
        auto caps = Call(deviceUrl_, "http://www.onvif.org/ver10/device/wsdl/GetCapabilities",
            "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>", Login::IfAsked);
        if (!caps)
            return caps.outcome();
        const XmlElement* c = caps->Child(ns::kDevice, "Capabilities");
        if (!caps->Is(ns::kDevice, "GetCapabilitiesResponse") || !c)
            return Result<Services>::Fail("设备的回答没有服务列表（no Capabilities）");
        if (const XmlElement* d = c->Child(ns::kSchema, "Device"))
            keep(d->TextAt({{ns::kSchema, "XAddr"}}), found.device);
        if (const XmlElement* m = c->Child(ns::kSchema, "Media"))
            keep(m->TextAt({{ns::kSchema, "XAddr"}}), found.media);
    }
    services_ = found;
    return found;
}

// Fetches the service list only when none is cached, passing on the failure reason.
Outcome OnvifDevice::EnsureServices()
{
    if (services_)
        return Outcome::Ok();
    auto s = GetServices();
    return s.outcome();
}

Result<DeviceInformation> OnvifDevice::GetDeviceInformation()
{
    // Uses the device service address once it is known, without fetching it; until then the
    // address the device was opened with is used. The calls below do the same.
    auto answer = Call(services_ ? services_->device : deviceUrl_,
        "http://www.onvif.org/ver10/device/wsdl/GetDeviceInformation", "<tds:GetDeviceInformation/>", Login::Always);
    if (!answer)
        return answer.outcome();
    if (!answer->Is(ns::kDevice, "GetDeviceInformationResponse"))
        return Result<DeviceInformation>::Fail("设备的回答不是设备信息（unexpected element）");
    DeviceInformation info;
    info.manufacturer = Trimmed(answer->TextAt({{ns::kDevice, "Manufacturer"}}));
    info.model = Trimmed(answer->TextAt({{ns::kDevice, "Model"}}));
    info.firmwareVersion = Trimmed(answer->TextAt({{ns::kDevice, "FirmwareVersion"}}));
    info.serialNumber = Trimmed(answer->TextAt({{ns::kDevice, "SerialNumber"}}));
    info.hardwareId = Trimmed(answer->TextAt({{ns::kDevice, "HardwareId"}}));
    return info;
}

Result<std::vector<NetworkInterface>> OnvifDevice::GetNetworkInterfaces()
{
    auto answer = Call(services_ ? services_->device : deviceUrl_,
        "http://www.onvif.org/ver10/device/wsdl/GetNetworkInterfaces", "<tds:GetNetworkInterfaces/>", Login::Always);
    if (!answer)
        return answer.outcome();
    if (!answer->Is(ns::kDevice, "GetNetworkInterfacesResponse"))
        return Result<std::vector<NetworkInterface>>::Fail("设备的回答不是网络接口（unexpected element）");
    std::vector<NetworkInterface> out;
    for (const XmlElement* n : answer->Children(ns::kDevice, "NetworkInterfaces")) {
        NetworkInterface ni;
        ni.token = n->Attribute("", "token");
        // Only the exact text true counts as enabled; any other text reads as disabled.
        ni.enabled = Trimmed(n->TextAt({{ns::kSchema, "Enabled"}})) == "true";
        ni.name = Trimmed(n->TextAt({{ns::kSchema, "Info"}, {ns::kSchema, "Name"}}));
        ni.hwAddress = Trimmed(n->TextAt({{ns::kSchema, "Info"}, {ns::kSchema, "HwAddress"}}));
        if (const XmlElement* v4 = n->Child(ns::kSchema, "IPv4"))
            if (const XmlElement* config = v4->Child(ns::kSchema, "Config")) {
                // Manual addresses come before DHCP ones; an entry without an Address adds an
                // empty string.
                for (const XmlElement* m : config->Children(ns::kSchema, "Manual"))
                    ni.ipv4.push_back(Trimmed(m->TextAt({{ns::kSchema, "Address"}})));
                for (const XmlElement* d : config->Children(ns::kSchema, "FromDHCP"))
                    ni.ipv4.push_back(Trimmed(d->TextAt({{ns::kSchema, "Address"}})));
            }
        out.push_back(std::move(ni));
    }
    return out;
}

Result<std::vector<std::string>> OnvifDevice::GetScopes()
{
    auto answer = Call(services_ ? services_->device : deviceUrl_, "http://www.onvif.org/ver10/device/wsdl/GetScopes",
        "<tds:GetScopes/>", Login::Always);
    if (!answer)
        return answer.outcome();
    if (!answer->Is(ns::kDevice, "GetScopesResponse"))
        return Result<std::vector<std::string>>::Fail("设备的回答不是范围列表（unexpected element）");
    std::vector<std::string> out;
    for (const XmlElement* s : answer->Children(ns::kDevice, "Scopes"))
        out.push_back(Trimmed(s->TextAt({{ns::kSchema, "ScopeItem"}})));
    return out;
}

Result<std::vector<MediaProfile>> OnvifDevice::GetProfiles()
{
    if (auto ok = EnsureServices(); !ok)
        return ok;
    // services_ is set once EnsureServices succeeds. An empty media address fails in Call as a
    // service the device does not offer.
    auto answer = Call(services_->media, "http://www.onvif.org/ver10/media/wsdl/GetProfiles", "<trt:GetProfiles/>",
        Login::Always);
    if (!answer)
        return answer.outcome();
    if (!answer->Is(ns::kMedia, "GetProfilesResponse"))
        return Result<std::vector<MediaProfile>>::Fail("设备的回答不是媒体配置（unexpected element）");
    std::vector<MediaProfile> out;
    for (const XmlElement* p : answer->Children(ns::kMedia, "Profiles")) {
        MediaProfile m;
        m.token = p->Attribute("", "token");
        m.name = Trimmed(p->TextAt({{ns::kSchema, "Name"}}));
        if (const XmlElement* v = p->Child(ns::kSchema, "VideoEncoderConfiguration")) {
            m.encoding = Trimmed(v->TextAt({{ns::kSchema, "Encoding"}}));
            // A missing or unreadable size reads as 0.
            m.width = ToInt(v->TextAt({{ns::kSchema, "Resolution"}, {ns::kSchema, "Width"}})).value_or(0);
            m.height = ToInt(v->TextAt({{ns::kSchema, "Resolution"}, {ns::kSchema, "Height"}})).value_or(0);
        }
        if (m.token.empty())
            continue;  // a profile that cannot be asked for
        out.push_back(std::move(m));
    }
    return out;
}

Result<std::string> OnvifDevice::GetStreamUri(const std::string& profileToken)
{
    if (auto ok = EnsureServices(); !ok)
        return ok;
    // The token is XML-escaped, so characters such as < or & in it stay text.
    auto answer = Call(services_->media, "http://www.onvif.org/ver10/media/wsdl/GetStreamUri",
        "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP"
        "</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>" +
            XmlEscape(profileToken) + "</trt:ProfileToken></trt:GetStreamUri>",
        Login::Always);
    if (!answer)
        return answer.outcome();
    std::string uri = answer->Is(ns::kMedia, "GetStreamUriResponse")
        ? Trimmed(answer->TextAt({{ns::kMedia, "MediaUri"}, {ns::kSchema, "Uri"}}))
        : std::string();
    if (uri.empty())
        return Result<std::string>::Fail("设备没有给出视频流地址（no MediaUri）");
    if (uri.rfind("rtsp://", 0) != 0)
        return Result<std::string>::Fail("设备给出的视频流地址不是 rtsp 地址");
    return KeepOnHost(uri, host_);
}

Result<std::string> OnvifDevice::GetSnapshotUri(const std::string& profileToken)
{
    if (auto ok = EnsureServices(); !ok)
        return ok;
    auto answer = Call(services_->media, "http://www.onvif.org/ver10/media/wsdl/GetSnapshotUri",
        "<trt:GetSnapshotUri><trt:ProfileToken>" + XmlEscape(profileToken) + "</trt:ProfileToken></trt:GetSnapshotUri>",
        Login::Always);
    if (!answer)
        return answer.outcome();
    std::string uri = answer->Is(ns::kMedia, "GetSnapshotUriResponse")
        ? Trimmed(answer->TextAt({{ns::kMedia, "MediaUri"}, {ns::kSchema, "Uri"}}))
        : std::string();
    if (uri.empty())
        return Result<std::string>::Fail("设备没有给出截图地址（no MediaUri）");
    // Both http and https are accepted, in lower case only.
    if (uri.rfind("http://", 0) != 0 && uri.rfind("https://", 0) != 0)
        return Result<std::string>::Fail("设备给出的截图地址不是 http 地址");
    return KeepOnHost(uri, host_);
}

Outcome OnvifDevice::SystemReboot()
{
    auto answer = Call(services_ ? services_->device : deviceUrl_, "http://www.onvif.org/ver10/device/wsdl/SystemReboot",
        "<tds:SystemReboot/>", Login::Always);
    if (!answer)
        return answer.outcome();
    if (!answer->Is(ns::kDevice, "SystemRebootResponse"))
        return Outcome::Fail("设备的回答不是重启确认（unexpected element）");
    return Outcome::Ok();
}

// Sends a large body only once. An empty POST first learns whether the address wants digest; the
// real request then goes with that Authorization, the upload timeout and progress. The URL is
// parsed first so a bad address fails before anything is sent. A 401 on the real request is a
// refused login and is not answered again.
Result<HttpAnswer> OnvifDevice::UploadOnce(const std::string& url, const std::string& contentType,
    std::string_view body, const std::function<void(int)>& progress)
{
    auto target = ParseUrl(url);
    if (!target)
        return target.outcome();
    // An empty request learns whether the address wants a login, so the image is sent once.
    HttpRequest probe;
    probe.url = url;
    probe.contentType = contentType;
    auto first = http_.Post(probe);
    if (!first)
        return first;
    std::string authorization;
    if (first->status == 401) {
        auto challenge = ParseDigestChallenge(first->wwwAuthenticate);
        if (!challenge)
            return first->wwwAuthenticate.empty()
                ? Result<HttpAnswer>::Fail(std::string(kLoginRefused) + "（HTTP 401）")
                : challenge.outcome();
        // The probe's challenge replaces any earlier one, so nonceCount_ restarts when its nonce
        // is new.
        SetChallenge(std::move(challenge.value()));
        authorization = Authorization(url);
    }
    HttpRequest send;
    send.url = url;
    send.contentType = contentType;
    send.authorization = authorization;
    send.body = body;
    // When this is above the client's total timeout, Post also aborts a transfer that stalls.
    send.totalTimeoutMs = options_.uploadTimeoutMs;
    send.progress = progress;
    auto answer = http_.Post(send);
    if (answer && answer->status == 401)
        return Result<HttpAnswer>::Fail(std::string(kLoginRefused) + "（HTTP 401）");
    return answer;
}

// Builds an MTOM/XOP multipart body. The first part is the SOAP envelope, whose xop:Include points
// at cid:firmware@kestrel; the second part is the raw image. The start parameter in the
// Content-Type names the envelope's Content-ID.
Outcome OnvifDevice::UploadSoapAttachment(std::string_view image, const std::function<void(int)>& progress)
{
    std::string boundary;
    // A boundary must not occur inside the image, so new random ones are drawn until one does not.
    do {
        boundary = "kestrel-" + HexLower(RandomBytes(16));
    } while (image.find(boundary) != std::string_view::npos);
    std::string header;
    // A UsernameToken is added only before any digest challenge and when a user is set; otherwise
    // any login goes as digest through UploadOnce.
    if (!digest_ && !login_.user.empty())
        header = UsernameTokenHeader(login_.user, login_.password, RandomBytes(16), UtcTimestamp(now_() + clockOffset_));
    std::string envelope = Envelope(header,
        "<tds:UpgradeSystemFirmware><tds:Firmware><tt:Data><xop:Include "
        "xmlns:xop=\"http://www.w3.org/2004/08/xop/include\" href=\"cid:firmware@kestrel\"/></tt:Data>"
        "<tt:contentType>application/octet-stream</tt:contentType></tds:Firmware></tds:UpgradeSystemFirmware>");
    std::string body;
    body.reserve(image.size() + envelope.size() + 600);
    body += "--" + boundary + "\r\n"
            "Content-Type: application/xop+xml; charset=UTF-8; type=\"application/soap+xml\"\r\n"
            "Content-Transfer-Encoding: 8bit\r\nContent-ID: <root@kestrel>\r\n\r\n";
    body += envelope;
    body += "\r\n--" + boundary + "\r\n"
            "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n"
            "Content-ID: <firmware@kestrel>\r\n\r\n";
    body.append(image);
    body += "\r\n--" + boundary + "--\r\n";
    std::string contentType = "multipart/related; type=\"application/xop+xml\"; boundary=\"" + boundary +
        "\"; start=\"<root@kestrel>\"; start-info=\"application/soap+xml\"";

    std::string url = services_ ? services_->device : deviceUrl_;
    auto answer = UploadOnce(url, contentType, body, progress);
    if (!answer)
        return answer.outcome();
    XmlLimits limits;
    limits.maxBytes = options_.http.maxAnswerBytes;
    auto doc = ParseXml(answer->body, limits);
    // A SOAP fault is reported first, whatever the status. Next, 415 means the device refused the
    // image as not its own. Only a 2xx answer that is a SOAP envelope counts as success.
    if (doc && doc->Is(ns::kSoap, "Envelope")) {
        std::string fault = FaultReason(*doc);
        if (!fault.empty())
            return Outcome::Fail("固件升级失败：" + fault);
    }
    if (answer->status == 415)
        return Outcome::Fail("设备拒绝了固件：这不是这台设备的固件（HTTP 415）");
    if (answer->status < 200 || answer->status >= 300)
        return Outcome::Fail("固件升级失败：" + HttpStatusReason(answer->status, answer->body));
    if (!doc || !doc->Is(ns::kSoap, "Envelope"))
        return Outcome::Fail("固件升级失败：设备的回答无法读取（" + (doc ? std::string("wrong namespace") : doc.reason()) + "）");
    return Outcome::Ok();
}

// An empty image is refused before anything is sent. Otherwise the image is POSTed to the address
// StartFirmwareUpgrade names, after waiting its UploadDelay.
Outcome OnvifDevice::UpgradeFirmware(std::string_view image, const std::function<void(int)>& progress)
{
    if (image.empty())
        return Outcome::Fail("固件文件是空的");
    auto start = Call(services_ ? services_->device : deviceUrl_,
        "http://www.onvif.org/ver10/device/wsdl/StartFirmwareUpgrade", "<tds:StartFirmwareUpgrade/>", Login::Always);
    if (!start) {
        // A device that does not know the call (a fault or an HTTP error, never a transport
        // fault or a refused login) gets the image inside a SOAP message instead.
        if (IsLoginRefused(start.reason()))
            return start.outcome();
        if (start.reason().rfind("设备拒绝了请求", 0) != 0 && start.reason().rfind("设备回答了错误", 0) != 0)
            return Outcome::Fail("固件升级失败：" + start.reason());
        return UploadSoapAttachment(image, progress);
    }
    if (!start->Is(ns::kDevice, "StartFirmwareUpgradeResponse"))
        return Outcome::Fail("固件升级失败：设备的回答不是升级地址（unexpected element）");
    std::string uploadUri = Trimmed(start->TextAt({{ns::kDevice, "UploadUri"}}));
    auto url = KeepOnHost(uploadUri, host_);
    // KeepOnHost also accepts rtsp, so that scheme is refused here; an empty UploadUri is refused
    // as well.
    if (uploadUri.empty() || !url || url->rfind("rtsp", 0) == 0)
        return Outcome::Fail("固件升级失败：设备给出的上传地址无效");
    // A missing or unreadable UploadDelay counts as 0. Example: PT5S gives 5000 ms, cut down to
    // maxUploadDelayMs when that is smaller. The wait runs on the steady clock in 50 ms steps, so
    // a cancel is noticed within about 50 ms.
    auto delay = ParseDurationSeconds(start->TextAt({{ns::kDevice, "UploadDelay"}})).value_or(0);
    long delayMs = static_cast<long>(std::min<std::int64_t>(delay * 1000, options_.maxUploadDelayMs));
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
         std::chrono::steady_clock::now() < end;) {
        if (options_.http.cancel && options_.http.cancel->load())
            return Outcome::Fail("已取消");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    auto answer = UploadOnce(url.value(), "application/octet-stream", image, progress);
    if (!answer)
        return Outcome::Fail(IsLoginRefused(answer.reason()) ? answer.reason() : "固件上传失败：" + answer.reason());
    if (answer->status == 415)
        return Outcome::Fail("设备拒绝了固件：这不是这台设备的固件（HTTP 415）");
    if (answer->status < 200 || answer->status >= 300)
        return Outcome::Fail("固件升级失败：" + HttpStatusReason(answer->status, answer->body));
    return Outcome::Ok();
}

}  // namespace kestrel::onvif
