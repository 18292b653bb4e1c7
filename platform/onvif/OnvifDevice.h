#pragma once

// One device's SOAP services: its clock, its services, its facts, its media profiles and
// stream addresses, reboot and firmware upgrade. An OnvifDevice is used by one thread at a
// time; it keeps what it learned of the device (clock offset, service addresses, the HTTP
// digest nonce) between calls. Every call is bounded in time and size and returns a reason a
// dealer can read when it fails.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "onvif/Auth.h"
#include "onvif/Http.h"
#include "onvif/Xml.h"
#include "outcome/Outcome.h"

namespace kestrel::onvif {

namespace ns {
inline constexpr std::string_view kSoap = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr std::string_view kDevice = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr std::string_view kMedia = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr std::string_view kSchema = "http://www.onvif.org/ver10/schema";
inline constexpr std::string_view kError = "http://www.onvif.org/ver10/error";
inline constexpr std::string_view kWsse =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr std::string_view kXop = "http://www.w3.org/2004/08/xop/include";
}  // namespace ns

// The start of every reason that means the device refused the user name or password; the
// caller shows such a reason as the row's message.
inline constexpr std::string_view kLoginRefused = "登录被拒绝：用户名或密码错误";
bool IsLoginRefused(std::string_view reason);

struct Credentials {
    std::string user;
    std::string password;
};

struct DeviceClock {
    std::int64_t utc = 0;          // the device's time, seconds since the epoch
    bool fromHttpDate = false;     // its answer held no UTC time; the HTTP Date header was used
};

struct Services {
    std::string device;  // device service address
    std::string media;   // media service address; empty when the device has none
};

struct DeviceInformation {
    std::string manufacturer;
    std::string model;
    std::string firmwareVersion;
    std::string serialNumber;
    std::string hardwareId;
};

struct NetworkInterface {
    std::string token;
    std::string name;
    std::string hwAddress;
    bool enabled = false;
    std::vector<std::string> ipv4;  // manual and DHCP addresses
};

struct MediaProfile {
    std::string token;
    std::string name;
    std::string encoding;  // "H264", ... ; empty when not configured
    int width = 0;
    int height = 0;
};

struct DeviceOptions {
    HttpOptions http;
    long uploadTimeoutMs = 10 * 60 * 1000;  // the firmware image's POST
    long maxUploadDelayMs = 30 * 1000;      // the longest wait a device may ask for before it
};

class OnvifDevice {
public:
    // deviceUrl: the device service address, e.g. "http://127.0.0.5/onvif/device_service".
    OnvifDevice(std::string deviceUrl, Credentials login, DeviceOptions options = {});
    ~OnvifDevice();
    OnvifDevice(OnvifDevice&&) noexcept;
    OnvifDevice& operator=(OnvifDevice&&) noexcept;

    // Without a login (with one only when the device asks for it). Sets the clock offset
    // used for every later UsernameToken.
    Result<DeviceClock> GetSystemDateAndTime();
    // Without a login (with one only when the device asks for it); GetCapabilities when the
    // device does not know GetServices. Addresses are kept on the device's host.
    Result<Services> GetServices();
    // Proves the login.
    Result<DeviceInformation> GetDeviceInformation();
    Result<std::vector<NetworkInterface>> GetNetworkInterfaces();
    Result<std::vector<std::string>> GetScopes();
    Result<std::vector<MediaProfile>> GetProfiles();
    // RTP unicast over RTSP.
    Result<std::string> GetStreamUri(const std::string& profileToken);
    Result<std::string> GetSnapshotUri(const std::string& profileToken);
    Outcome SystemReboot();
    // StartFirmwareUpgrade and a POST of the image to the address it names; the SOAP upload
    // with an attachment only when the device does not offer that. progress gets 0..100.
    Outcome UpgradeFirmware(std::string_view image, const std::function<void(int)>& progress = {});

    // Seconds to add to this machine's clock to get the device's (after GetSystemDateAndTime).
    std::int64_t clockOffset() const { return clockOffset_; }
    // True once the device asked for HTTP digest; later calls answer its nonce directly.
    bool usesHttpDigest() const { return digest_.has_value(); }
    const std::string& deviceUrl() const { return deviceUrl_; }
    const std::string& host() const { return host_; }
    // Tests replace the clock (seconds since the epoch, UTC).
    void SetClockForTest(std::function<std::int64_t()> now) { now_ = std::move(now); }

private:
    enum class Login { None, IfAsked, Always };
    Result<XmlElement> Call(const std::string& url, std::string_view action, std::string_view body, Login login);
    Result<HttpAnswer> PostSoap(const std::string& url, std::string_view action, std::string_view body, bool login);
    Outcome EnsureServices();
    std::string Authorization(const std::string& url);
    void SetChallenge(DigestChallenge challenge);
    // Sends body once: an empty request first fetches the device's challenge, if any.
    Result<HttpAnswer> UploadOnce(const std::string& url, const std::string& contentType, std::string_view body,
        const std::function<void(int)>& progress);
    Outcome UploadSoapAttachment(std::string_view image, const std::function<void(int)>& progress);

    std::string deviceUrl_;
    std::string host_;
    Credentials login_;
    DeviceOptions options_;
    HttpClient http_;
    std::function<std::int64_t()> now_;
    std::int64_t clockOffset_ = 0;
    std::optional<Services> services_;
    std::optional<DigestChallenge> digest_;
    std::uint32_t nonceCount_ = 0;
    std::string lastHttpDate_;
};

// The text of a SOAP fault as a reason; empty when body holds no fault.
std::string FaultReason(const XmlElement& envelope);

// Seconds in an xs:duration such as "PT1M30S"; nullopt when unreadable or negative.
std::optional<std::int64_t> ParseDurationSeconds(std::string_view text);

}  // namespace kestrel::onvif
