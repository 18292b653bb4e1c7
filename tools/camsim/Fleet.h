// A simulated LAN of 4G cameras on loopback: one discovery socket that answers
// search probes, and one control listener per camera on its own loopback
// address (127.0.x.y). Tests, benchmarks, the demo and the camsim tool all use it.
//
// Threading: Start() spawns one I/O thread that serves every socket; every
// public member may be called from any thread while the fleet runs.
#ifndef KESTREL_CAMSIM_FLEET_H
#define KESTREL_CAMSIM_FLEET_H

#include "camsim/RtspServer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace camsim {

enum class DeviceKind { Ipc, Nvr, Decoder };

// Which login proofs a device's ONVIF face takes.
enum class OnvifAuth { Both, DigestOnly, UsernameTokenOnly };

// One simulated device: what its search entry says, what it accepts, how it
// answers and which faults it shows. Generated from FleetOptions, or written by a
// test and handed to the Fleet constructor.
struct CameraSpec {
    DeviceKind kind = DeviceKind::Ipc;
    std::string serialNo;        // may be shared by two devices (duplicate serial)
    std::string p2pId;           // cloud id; may be empty or carry no '@'
    std::string deviceType;      // "NVS-IPCAM-...", "NVS-NVR-...", or a type holding "DEC"
    std::string uuid;            // at most 35 characters
    std::string ipAddress;       // 127.x.y.z; filled in by Start() when left empty
    int port = 0;                // control port; filled in by Start() (ephemeral unless fixed)
    int mediaPort = 0;           // same listener as the control port

    // Credentials shown in the search entry; empty user = the entry carries no login
    // and the system uses its configured default login.
    std::string entryUser;
    std::string entryPassword;
    // Credentials the device accepts.
    std::string loginUser = "admin";
    std::string loginPassword;

    // Cellular status. `answer` is the exact text the device returns for
    // command 1037; the other members say what it holds (for checks).
    bool has4G = true;           // false: the answer's root element is not "Network4GStatus"
    std::string iccid;           // as the device reports it (19 or 20 digits, or empty)
    std::string imei;
    std::string answer;

    // Faults.
    int answerDelayMs = 0;       // slow answers: each 1037 answer waits this long
    bool duplicateAnswer = false;// every answer is sent twice
    bool rawEvent23 = false;     // after each login the device sends event 23 with 168 raw bytes
    bool malformedAnswer = false;// `answer` is not well-formed XML
    bool oversizedAnswer = false;// `answer` is longer than 10239 characters
    bool wrongCredentials = false;// loginPassword differs from what the entry / default login gives
    bool upgradeFails = false;   // firmware uploads fail at half way
    bool upgradeRefused = false; // firmware uploads are refused at their start
    // Logs in, then sends pings without pause and never reads again: the client's
    // answers pile up unread.
    bool neverReads = false;
    // Says "received and accepted" once three eighths of an image are in, then restarts
    // with the version it had.
    bool upgradeAcceptedEarly = false;
    // Takes a whole valid image, restarts, and comes back with the version it had.
    bool upgradeKeepsVersion = false;
    // Stops reading an upload after its first chunk and reports 5% every stallStatusMs.
    bool upgradeStalls = false;
    // Accepts an upload, restarts and never comes back (refuses connections and searches).
    bool upgradeNeverReturns = false;
    // Sends status event 4 ("online") itself when an upload begins.
    bool upgradeSaysOnline = false;
    // Takes a stream request and never answers it: the connection stays open, silent.
    bool silentStreams = false;

    // RTSP face (RtspServer.h): streams "main" and "sub" at rtsp://ipAddress:rtspPort/.
    bool rtsp = false;
    int rtspPort = 0;            // 0: ephemeral; filled in by Start()
    bool rtspDigest = false;     // requests need HTTP digest with loginUser/loginPassword
    bool rtspRefusesTcp = false; // SETUP over TCP is answered 461: only UDP works
    bool rtspSilent = false;     // RTSP requests are read and never answered

    // Firmware: the version the device runs, shown in its 4G answer as the attribute
    // Firmware="..."; an accepted image's version replaces it when the device restarts.
    std::string firmwareVersion = "V1.0.0";

    // ONVIF face: a SOAP device service over HTTP and WS-Discovery on the device's own
    // address, checked against loginUser/loginPassword.
    bool onvif = false;
    bool makerProtocol = true;   // false: ONVIF (and RTSP) only; no search answers, no control sessions
    std::string manufacturer = "Camsim";
    OnvifAuth onvifAuth = OnvifAuth::Both;
    int clockSkewSeconds = 0;    // its clock runs this far from the real one
    bool noUtcTime = false;      // GetSystemDateAndTime carries local time only (the Date header has UTC)
    bool noGetServices = false;  // GetServices is answered with a fault (older devices)
    bool mtomOnly = false;       // StartFirmwareUpgrade refused; only UpgradeSystemFirmware (MTOM) works
    int uploadStatus = 0;        // 415 or 500: every firmware upload is answered with it
    bool onvifSilent = false;    // reads each request and never answers
    bool onvifChunked = false;   // answers chunked, header names in lower case
    bool onvifMalformed = false; // answers that are not well-formed XML
    int onvifPort = 0;           // filled in by Start(): the SOAP/HTTP port
    int onvifDiscoveryPort = 0;  // filled in by Start(): the WS-Discovery UDP port
};

struct FleetOptions {
    int count = 10;              // devices in all, NVRs and decoder devices included
    int nvrs = 0;
    int decoders = 0;
    int withoutEntryLogin = 0;   // entry carries no user name: login from defaultUser/defaultPassword
    std::string defaultUser = "admin";   // what those devices accept
    std::string defaultPassword;
    int without4G = 0;           // answer with another root element
    int iccid19 = -1;            // devices with 19-digit ICCIDs; -1: about a third, from the seed
    int emptyCloudIds = 0;
    int cloudIdsWithoutAt = 0;
    int duplicateSerials = 0;    // extra devices that repeat an earlier device's serial at another address
    int movingCameras = 0;       // devices that move to a new address after moveAfterMs
    int moveAfterMs = 5000;

    // Faults, each on that many devices (chosen from the seed, never the NVRs first).
    int slowAnswers = 0;
    int slowAnswerMs = 1500;
    int duplicatedAnswers = 0;
    int oversizedAnswers = 0;
    int rawEvent23 = 0;
    int malformedXml = 0;
    int wrongCredentials = 0;
    int upgradeFailures = 0;     // devices whose firmware uploads fail
    int upgradeRefusals = 0;     // devices that refuse every firmware upload at its start
    int neverReads = 0;          // devices that ping and never read (CameraSpec::neverReads)
    int earlyAcceptances = 0;    // CameraSpec::upgradeAcceptedEarly
    int unchangedVersions = 0;   // CameraSpec::upgradeKeepsVersion
    int stalledUploads = 0;      // CameraSpec::upgradeStalls
    int stallStatusMs = 10000;   // how often a stalled upload reports its 5%
    int upgradesNeverReturn = 0; // CameraSpec::upgradeNeverReturns
    int uploadOnlineEvents = 0;  // CameraSpec::upgradeSaysOnline
    int silentStreams = 0;       // CameraSpec::silentStreams
    // Largest firmware image a device takes; a larger upload is refused at its start.
    long long maxFirmwareBytes = 64ll << 20;
    // A serial flood: each probe is also answered with this many entries of devices never
    // seen before (fresh serials, at a loopback address where nothing listens).
    int floodSerials = 0;
    // After an accepted upload a device restarts: its sessions close and it refuses
    // connections for this long.
    int rebootMs = 1500;
    // Dropped sessions: while > 0, each open session is closed by the device after a
    // random time in [dropMinMs, dropMaxMs]; the device accepts the reconnection.
    int dropMinMs = 0;
    int dropMaxMs = 0;

    // RTSP faces: the first rtspDevices cameras (NVRs and decoders have none; -1: every
    // camera); of those, the first rtspDigest ask for digest login, the last rtspRefuseTcp
    // refuse TCP, and the rtspSilent before those never answer.
    int rtspDevices = 0;
    int rtspDigest = 0;
    int rtspRefuseTcp = 0;
    int rtspSilent = 0;
    int rtspPort = 0;            // one fixed RTSP port for every device (0: ephemeral each)

    uint64_t seed = 0;           // 0: a random seed (see Fleet::Seed)

    std::string discoveryAddress = "127.0.0.1";
    int discoveryPort = 37020;   // 0: ephemeral
    std::string firstCameraAddress = "127.0.1.1";  // devices get consecutive addresses from here
    int controlPort = 0;         // 0: ephemeral port per device

    // ONVIF faces (cameras and NVRs, never decoders or duplicates). onvifDevices answer both
    // protocols, onvifOnly ONVIF alone. The faults below fall on that many of those devices.
    int onvifDevices = 0;
    int onvifOnly = 0;
    int onvifDigestOnly = 0;
    int onvifUsernameTokenOnly = 0;
    int onvifClockSkews = 0;
    int onvifSkewSeconds = 3600;
    int onvifNoUtcTimes = 0;
    int onvifNoGetServices = 0;
    int onvifMtomOnly = 0;
    int onvifUploads415 = 0;
    int onvifUploads500 = 0;
    int onvifSilent = 0;
    int onvifChunked = 0;
    int onvifMalformed = 0;
    int onvifPort = 0;           // 0: ephemeral HTTP port per device
    int onvifDiscoveryPort = 3702;  // 0: ephemeral per device
};

// Which stream of a device a URI is for.
enum class OnvifStream { Main, Sub };
// The RTSP URI GetStreamUri hands out for device `index`.
using StreamUriFn = std::function<std::string(int index, OnvifStream stream)>;

// Builds the device list that FleetOptions describe (deterministic for a seed).
// `error` is set and the list empty when the options contradict each other.
std::vector<CameraSpec> GenerateCameras(const FleetOptions& options, std::string* error = nullptr);

// Reads a scenario file (key = value lines, see README.md) over `options`.
// Returns an empty string on success, else a readable error.
std::string LoadScenario(const std::string& path, FleetOptions& options);
// Applies one key of the scenario vocabulary; the camsim tool's options use it too.
std::string ApplyOption(const std::string& key, const std::string& value, FleetOptions& options);

class Fleet {
public:
    // `cameras` empty: generated from the options.
    explicit Fleet(FleetOptions options, std::vector<CameraSpec> cameras = {});
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // Binds every socket and starts serving. Empty string on success, else a
    // readable error (nothing keeps running then).
    std::string Start();
    // Closes every socket and joins the thread; idempotent.
    void Stop();

    uint64_t Seed() const;
    int DiscoveryPort() const;          // the bound port (after Start)
    std::string SearchTarget() const;   // "127.0.0.1:PORT"
    // Snapshot of the devices with their current addresses and ports.
    std::vector<CameraSpec> Cameras() const;

    // Moves device `index` to `newAddress` (empty: the next free loopback address):
    // its sessions are closed, it listens on the new address and answers searches
    // with it. Returns the new address, or an empty string when it failed.
    std::string MoveCamera(int index, const std::string& newAddress = {});
    // Closes the open sessions of one device (it accepts reconnection at once).
    void DropSession(int index);
    void DropAllSessions();
    // Changes the random session drops while running (0, 0: no more drops; sessions
    // already given a drop time keep it).
    void SetDropInterval(int minMs, int maxMs);
    // A device set unreachable refuses connections and ignores searches.
    void SetReachable(int index, bool reachable);
    // Replaces the 1037 answer of one device.
    void SetAnswer(int index, const std::string& answer);
    // Sends a status event with the given data to every open session of the device.
    void SendEvent(int index, int event, const std::string& data);

    // GetStreamUri's URIs: this function when set; else the device's own RTSP face, or
    // rtsp://ADDRESS:554/main and /sub for a device without one.
    void SetStreamUri(StreamUriFn fn);

    // Counters for checks.
    int LoginAttempts(int index) const;     // login requests received
    int LoginsAccepted(int index) const;
    int OpenSessions(int index) const;      // sessions logged in now
    int ControlRequests(int index) const;   // 1037 requests received
    int UpgradesAccepted(int index) const;  // firmware uploads received whole and accepted
    long long UpgradeBytes(int index) const;// firmware bytes received by the last upload
    int UpgradesRefused(int index) const;   // uploads refused (bad image, too large, told to)
    // Sessions of a never-reads device that have ended (the client dropped them).
    int SessionsEnded(int index) const;
    int ProbesAnswered() const;
    int OpenStreams(int index) const;       // live streams being served now
    // The RTSP address of a device's stream (0 main, 1 sub); empty for a device without an
    // RTSP face or before Start. Carries no credentials.
    std::string RtspUri(int index, int stream) const;
    // What a device's RTSP face has seen (zero without one).
    RtspCounts RtspCountsOf(int index) const;
    // Stream requests of a silent-streams device whose connection is still open.
    int UnansweredStreams(int index) const;
    // ONVIF face: HTTP requests read, firmware bytes received (every upload and MTOM
    // attachment, accepted or not), probes answered.
    int OnvifRequests(int index) const;
    long long OnvifUploadBytes(int index) const;
    int OnvifProbesAnswered(int index) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace camsim

#endif
