// Fleet generation from options, and the scenario vocabulary.
#include "camsim/Fleet.h"

#include "sdk/wire/Posix.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

namespace camsim {

namespace {

// Model names are picked by device index modulo each array's length (5, 3 and 2 entries), so the
// same index always yields the same type.
const char* const kIpcModels[] = {"Q3-4G", "B5-4G", "D2-4G-PTZ", "S1-4G-SOLAR", "M8-4G"};
const char* const kNvrModels[] = {"8CH-H265", "4CH-4G", "16CH-POE"};
const char* const kDecoderTypes[] = {"NVS-DEC-16CH", "NVR-DEC-4K"};
// ICCID issuer prefixes: two that the system shortens, and others it keeps whole.
const char* const kIccidPrefixes[] = {"898603", "898611", "898604", "898606", "898600", "898602", "894400"};
// Both this array and kIccidPrefixes have seven entries and are read at the same position p, so
// each prefix always pairs with the same operator.
const char* const kOperators[] = {"中国电信", "中国电信", "中国移动", "中国联通", "中国移动", "中国移动", "Roam"};
// Makers of the devices that answer ONVIF alone.
const char* const kOnvifMakers[] = {"Lakeview Optics", "Brightfield", "Ostrava Vision"};
// Modem makers cycle by device index modulo 3 in the 4G answer.
const char* const kModems[] = {"Lumen Cellular", "Harbor Modem", "Northwind RF"};

// Each digit is one draw from the shared generator, so adding or moving any call changes every
// later value for a given seed.
std::string Digits(std::mt19937_64& rng, int n)
{
    std::string s;
    std::uniform_int_distribution<int> d(0, 9);
    for (int i = 0; i < n; ++i)
        s.push_back(char('0' + d(rng)));
    return s;
}

// Returns n uppercase hex digits drawn from rng; an n of 0 or less gives an empty string.
std::string Hex(std::mt19937_64& rng, int n)
{
    static const char* hex = "0123456789ABCDEF";
    std::string s;
    std::uniform_int_distribution<int> d(0, 15);
    for (int i = 0; i < n; ++i)
        s.push_back(hex[d(rng)]);
    return s;
}

// Builds one attribute with a leading space, e.g. Attr("IMEI", "86123") gives  IMEI="86123"; the
// value is inserted as given.
std::string Attr(const char* name, const std::string& value)
{
    return std::string(" ") + name + "=\"" + value + "\"";
}

// Picks `n` distinct members of `pool` (removing them from it).
std::vector<int> Take(std::vector<int>& pool, int n)
{
    // Takes from the back: with a pool of 10 and n = 3, the last three indexes are returned and
    // the pool keeps 7. An n of -1, which ApplyOption accepts, or one larger than the pool is
    // clamped, so a request never fails and only gets fewer devices.
    n = std::clamp(n, 0, int(pool.size()));
    std::vector<int> out(pool.end() - n, pool.end());
    pool.resize(pool.size() - size_t(n));
    return out;
}

}  // namespace

std::vector<CameraSpec> GenerateCameras(const FleetOptions& o, std::string* error)
{
    // Every failure returns through here, so the caller gets an empty fleet and the reason; error
    // may be null.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return std::vector<CameraSpec>();
    };
    if (o.count < 0 || o.nvrs < 0 || o.decoders < 0 || o.duplicateSerials < 0 || o.onvifDevices < 0 || o.onvifOnly < 0)
        return fail("counts must not be negative");
    // The mix must leave room: count 10 with 4 NVRs, 3 decoders and 3 duplicate serials is the
    // fullest mix allowed.
    if (o.nvrs + o.decoders + o.duplicateSerials > o.count)
        return fail("nvrs + decoders + duplicate-serials exceed count");
    // The duplicate loop copies from indexes 0..originals-1, which needs at least one original.
    if (o.duplicateSerials > 0 && o.count - o.duplicateSerials <= 0)
        return fail("duplicate serials need an original device");
    // With at most 60000 devices, i + 1 always fits the six zero-padded digits of the serial.
    if (o.count > 60000)
        return fail("at most 60000 devices");
    std::mt19937_64 rng(o.seed);
    int originals = o.count - o.duplicateSerials;
    std::vector<CameraSpec> cams;
    cams.reserve(size_t(o.count));
    // A negative iccid19 means one third of the originals: 30 originals give 10 ICCIDs one digit
    // shorter.
    int iccid19 = o.iccid19 >= 0 ? o.iccid19 : originals / 3;

    for (int i = 0; i < originals; ++i) {
        CameraSpec c;
        // Decoders are always the last o.decoders indexes of the originals.
        if (i >= originals - o.decoders)
            c.kind = DeviceKind::Decoder;
        else if (o.nvrs > 0) {
            // NVRs spread evenly over the cameras.
            int nonDecoders = originals - o.decoders;
            // Example: 100 originals, 4 decoders and 3 NVRs give step 96 / 3 = 32, so NVRs land at
            // i = 16, 48 and 80. With 11 non-decoders and 3 NVRs, step 3 picks 1, 4 and 7, and the
            // i / step bound keeps 10 a camera.
            int step = nonDecoders / o.nvrs;
            if (i % step == step / 2 && i / step < o.nvrs)
                c.kind = DeviceKind::Nvr;
        }
        char serial[32];
        // Serials count up from index 1, so index 0 gives KS2301000001; duplicates later reuse
        // these.
        std::snprintf(serial, sizeof serial, "KS2301%06d", i + 1);
        c.serialNo = serial;
        // The cloud id and uuid draw from rng for every original in this order, so all later draws
        // depend on the count.
        c.p2pId = "K" + Hex(rng, 11) + "@kcloud";
        c.uuid = Hex(rng, 32);
        switch (c.kind) {
        case DeviceKind::Ipc:
            // Every tenth camera shows a type without the usual prefix.
            c.deviceType = (i % 10 == 9 ? std::string("K4G-") : std::string("NVS-IPCAM-")) + kIpcModels[i % 5];
            break;
        case DeviceKind::Nvr:
            c.deviceType = std::string("NVS-NVR-") + kNvrModels[i % 3];
            break;
        case DeviceKind::Decoder:
            c.deviceType = kDecoderTypes[i % 2];
            break;
        }
        c.entryUser = "admin";
        // Some entries carry a user name and an empty password.
        c.entryPassword = i % 7 == 3 ? std::string() : "pw" + Digits(rng, 6);
        // Login credentials start equal to the listed entry; later passes change one side to set
        // up mismatches.
        c.loginUser = c.entryUser;
        c.loginPassword = c.entryPassword;
        c.imei = "86" + Digits(rng, 13);
        cams.push_back(c);
    }
    // Pools of device indexes for the properties below, shuffled by the seed.
    std::vector<int> all;
    // Only cameras go into ipcs, so NVRs and decoders never get the answer, stream or upgrade
    // faults drawn from it.
    std::vector<int> ipcs;
    for (int i = 0; i < originals; ++i) {
        all.push_back(i);
        if (cams[size_t(i)].kind == DeviceKind::Ipc)
            ipcs.push_back(i);
    }
    // Takes its argument by value, so all and ipcs stay in index order; each call consumes rng
    // draws, so the order of these passes decides which devices get which fault.
    auto shuffled = [&](std::vector<int> v) {
        std::shuffle(v.begin(), v.end(), rng);
        return v;
    };

    {
        std::vector<int> pool = shuffled(all);
        // These devices must be reached with the default credentials from the options.
        for (int i : Take(pool, o.withoutEntryLogin)) {
            CameraSpec& c = cams[size_t(i)];
            c.entryUser.clear();
            // An entry without user name may still carry a password; it is not the one to use.
            c.entryPassword = i % 2 ? "unused" : "";
            c.loginUser = o.defaultUser;
            c.loginPassword = o.defaultPassword;
        }
    }
    {
        std::vector<int> pool = shuffled(all);
        // Empty ids and ids without @ come from one pool, so no device gets both.
        for (int i : Take(pool, o.emptyCloudIds))
            cams[size_t(i)].p2pId.clear();
        for (int i : Take(pool, o.cloudIdsWithoutAt))
            cams[size_t(i)].p2pId = "K" + Hex(rng, 11);
    }
    // Only marks which devices get a shorter ICCID; the ICCIDs themselves are drawn in the answer
    // loop below.
    std::vector<bool> short19(size_t(originals), false);
    {
        std::vector<int> pool = shuffled(all);
        for (int i : Take(pool, iccid19))
            short19[size_t(i)] = true;
    }
    // Answer-shaping faults never overlap: each device has one answer.
    std::vector<int> answerPool = shuffled(ipcs);
    // These flags shape the answer text written later: no 4G gives an unsupported DeviceStatus,
    // malformed truncates it, and oversized pads it.
    for (int i : Take(answerPool, o.without4G))
        cams[size_t(i)].has4G = false;
    for (int i : Take(answerPool, o.malformedXml))
        cams[size_t(i)].malformedAnswer = true;
    for (int i : Take(answerPool, o.oversizedAnswers))
        cams[size_t(i)].oversizedAnswer = true;
    {
        // Each fault below reshuffles the cameras, so these may fall on the same device; requests
        // beyond the camera count are capped by Take.
        std::vector<int> pool = shuffled(ipcs);
        for (int i : Take(pool, o.slowAnswers))
            cams[size_t(i)].answerDelayMs = o.slowAnswerMs;
        pool = shuffled(ipcs);
        for (int i : Take(pool, o.duplicatedAnswers))
            cams[size_t(i)].duplicateAnswer = true;
        pool = shuffled(ipcs);
        for (int i : Take(pool, o.rawEvent23))
            cams[size_t(i)].rawEvent23 = true;
        pool = shuffled(ipcs);
        for (int i : Take(pool, o.wrongCredentials)) {
            cams[size_t(i)].wrongCredentials = true;
            // The device now wants a fresh password, so logging in with the listed or default one
            // fails.
            cams[size_t(i)].loginPassword = "changed-" + Digits(rng, 4);
        }
        if (o.upgradeFailures > 0) {
            pool = shuffled(ipcs);
            for (int i : Take(pool, o.upgradeFailures))
                cams[size_t(i)].upgradeFails = true;
        }
        // Drawn only when asked for, so that fleets of a given seed stay as they were.
        if (o.upgradeRefusals > 0) {
            pool = shuffled(ipcs);
            for (int i : Take(pool, o.upgradeRefusals))
                cams[size_t(i)].upgradeRefused = true;
        }
        if (o.neverReads > 0) {
            pool = shuffled(ipcs);
            for (int i : Take(pool, o.neverReads))
                cams[size_t(i)].neverReads = true;
        }
        if (o.earlyAcceptances > 0) {
            pool = shuffled(ipcs);
            for (int i : Take(pool, o.earlyAcceptances))
                cams[size_t(i)].upgradeAcceptedEarly = true;
        }
        if (o.unchangedVersions > 0) {
            pool = shuffled(ipcs);
            for (int i : Take(pool, o.unchangedVersions))
                cams[size_t(i)].upgradeKeepsVersion = true;
        }
        if (o.stalledUploads > 0) {
            pool = shuffled(ipcs);
            for (int i : Take(pool, o.stalledUploads))
                cams[size_t(i)].upgradeStalls = true;
        }
        if (o.upgradesNeverReturn > 0) {
            pool = shuffled(ipcs);
            for (int i : Take(pool, o.upgradesNeverReturn))
                cams[size_t(i)].upgradeNeverReturns = true;
        }
        if (o.uploadOnlineEvents > 0) {
            pool = shuffled(ipcs);
            for (int i : Take(pool, o.uploadOnlineEvents))
                cams[size_t(i)].upgradeSaysOnline = true;
        }
        if (o.silentStreams > 0) {
            pool = shuffled(ipcs);
            for (int i : Take(pool, o.silentStreams))
                cams[size_t(i)].silentStreams = true;
        }
    }

    // ONVIF faces: cameras and NVRs. Drawn only when asked for, so that fleets of a given
    // seed stay as they were.
    if (o.onvifDevices + o.onvifOnly > 0) {
        // Decoders never get an ONVIF face; the candidates are cameras and NVRs in index order.
        std::vector<int> candidates;
        for (int i : all)
            if (cams[size_t(i)].kind != DeviceKind::Decoder)
                candidates.push_back(i);
        // This check comes after the other passes, so a failure here discards a fleet that was
        // already built.
        if (o.onvifDevices + o.onvifOnly > int(candidates.size()))
            return fail("onvif-devices + onvif-only exceed the cameras and NVRs");
        std::vector<int> pool = shuffled(candidates);
        std::vector<int> faces;
        // ONVIF-only devices are taken first and lose the maker protocol. The onvifDevices come
        // from the rest of the same pool, so the two sets never overlap, and both end up in faces.
        for (int i : Take(pool, o.onvifOnly)) {
            cams[size_t(i)].makerProtocol = false;
            // The maker name cycles by device index over the three entries.
            cams[size_t(i)].manufacturer = kOnvifMakers[size_t(i) % (sizeof kOnvifMakers / sizeof *kOnvifMakers)];
            faces.push_back(i);
        }
        for (int i : Take(pool, o.onvifDevices))
            faces.push_back(i);
        for (int i : faces)
            cams[size_t(i)].onvif = true;
        // Each mark call reshuffles faces, so these faults may overlap on one device.
        auto mark = [&](int n, auto&& apply) {
            std::vector<int> p = shuffled(faces);
            for (int i : Take(p, n))
                apply(cams[size_t(i)]);
        };
        {
            // One login rule per device: the two "only" faults never meet.
            std::vector<int> p = shuffled(faces);
            // Both rules come from one pool, which keeps them apart; if the request exceeds the
            // faces, the second rule gets fewer devices.
            for (int i : Take(p, o.onvifDigestOnly))
                cams[size_t(i)].onvifAuth = OnvifAuth::DigestOnly;
            for (int i : Take(p, o.onvifUsernameTokenOnly))
                cams[size_t(i)].onvifAuth = OnvifAuth::UsernameTokenOnly;
        }
        // Every skewed device gets the same offset, o.onvifSkewSeconds.
        mark(o.onvifClockSkews, [&](CameraSpec& c) { c.clockSkewSeconds = o.onvifSkewSeconds; });
        mark(o.onvifNoUtcTimes, [](CameraSpec& c) { c.noUtcTime = true; });
        mark(o.onvifNoGetServices, [](CameraSpec& c) { c.noGetServices = true; });
        mark(o.onvifMtomOnly, [](CameraSpec& c) { c.mtomOnly = true; });
        {
            // 415 and 500 share a pool, so a device has at most one upload status.
            std::vector<int> p = shuffled(faces);
            for (int i : Take(p, o.onvifUploads415))
                cams[size_t(i)].uploadStatus = 415;
            for (int i : Take(p, o.onvifUploads500))
                cams[size_t(i)].uploadStatus = 500;
        }
        mark(o.onvifSilent, [](CameraSpec& c) { c.onvifSilent = true; });
        mark(o.onvifChunked, [](CameraSpec& c) { c.onvifChunked = true; });
        mark(o.onvifMalformed, [](CameraSpec& c) { c.onvifMalformed = true; });
    }

    for (int i = 0; i < originals; ++i) {
        CameraSpec& c = cams[size_t(i)];
        // The prefix and the operator share index p: i = 8 gives p = 1 for both.
        size_t p = size_t(i) % (sizeof kIccidPrefixes / sizeof *kIccidPrefixes);
        // The 6-digit prefix plus 13 or 14 random digits gives a 19- or 20-digit ICCID.
        c.iccid = kIccidPrefixes[p] + Digits(rng, short19[size_t(i)] ? 13 : 14);
        // Odd indexes begin with an XML declaration; even ones don't.
        std::string decl = i % 2 ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" : "";
        // Attribute order is fixed. The MSISDN is empty except when i % 3 == 0, and only then
        // drawn from rng.
        std::string attrs = Attr("Manufacturer", kModems[i % 3]) + Attr("Model", "LM-E" + std::to_string(20 + i % 5)) +
                            Attr("IMEI", c.imei) + Attr("IMSI", "4600" + Digits(rng, 11)) +
                            Attr("WorkMode", i % 4 ? "LTE" : "4G/3G") + Attr("Operator", kOperators[p]) +
                            Attr("ICCID", c.iccid) + Attr("MSISDN", i % 3 ? "" : "1" + Digits(rng, 10)) +
                            Attr("nSvrStatus", "1") + Attr("nDialStatus", i % 5 ? "1" : "0") +
                            Attr("nSimStatus", "1") + Attr("nSignalLevel", std::to_string(1 + i % 5)) +
                            Attr("Firmware", c.firmwareVersion);
        // There are three answer shapes: an unsupported DeviceStatus, a Network4GStatus cut
        // halfway through its attributes with no closing, or the full element.
        if (!c.has4G)
            c.answer = decl + "<DeviceStatus" + Attr("Model", c.deviceType) + Attr("Result", "unsupported") + "/>";
        else if (c.malformedAnswer)
            c.answer = decl + "<Network4GStatus" + attrs.substr(0, attrs.size() / 2);
        else
            c.answer = decl + "<Network4GStatus" + attrs + "/>";
        if (c.oversizedAnswer) {
            // The element comes first; the padding pushes the text past 10239 characters.
            c.answer += "\n<!--" + std::string(12000, 'x') + "-->";
        }
    }

    // RTSP faces, on the first cameras in order (deterministic: tests know which is which).
    {
        // Cameras are taken in index order; a negative rtspDevices takes all of them.
        std::vector<int> faces;
        for (int i = 0; i < originals; ++i)
            if (cams[size_t(i)].kind == DeviceKind::Ipc && (o.rtspDevices < 0 || int(faces.size()) < o.rtspDevices))
                faces.push_back(i);
        const int n = int(faces.size());
        for (int k = 0; k < n; ++k) {
            CameraSpec& c = cams[size_t(faces[size_t(k)])];
            c.rtsp = true;
            c.rtspPort = o.rtspPort;
            c.rtspDigest = k < o.rtspDigest;
            // Example: with n = 10, rtspDigest 4, rtspRefuseTcp 2 and rtspSilent 3, faces 0–3 use
            // digest, 8–9 refuse TCP and 5–7 stay silent, so refusal and silence never meet.
            c.rtspRefusesTcp = k >= n - o.rtspRefuseTcp;
            c.rtspSilent = !c.rtspRefusesTcp && k >= n - o.rtspRefuseTcp - o.rtspSilent;
        }
    }

    // Duplicates: the same device (serial, cloud id, answer) seen at a second address.
    for (int k = 0; k < o.duplicateSerials; ++k) {
        // Each duplicate copies a random original, faults included, and the same one may be picked
        // twice. Appending after all originals keeps their indexes in place.
        std::uniform_int_distribution<int> pick(0, originals - 1);
        CameraSpec c = cams[size_t(pick(rng))];
        cams.push_back(c);
    }
    // A successful run clears any earlier message.
    if (error)
        error->clear();
    return cams;
}

// Applies one pair to o and returns an empty string on success or a message; on a rejected value o
// stays as it was. Keys match exactly, case included.
std::string ApplyOption(const std::string& key, const std::string& value, FleetOptions& o)
{
    // Integer options accept -1 to 1000000. GenerateCameras rejects -1 for the core counts, reads
    // it as a default for iccid19 and rtsp-devices, and Take clamps it elsewhere.
    auto asInt = [&](int& out) -> std::string {
        char* end = nullptr;
        long v = std::strtol(value.c_str(), &end, 10);
        // An empty value or trailing text is rejected: for "12x", end stops at x.
        if (value.empty() || *end != '\0' || v < -1 || v > 1000000)
            return "bad value \"" + value + "\" for " + key;
        out = int(v);
        return {};
    };
    struct IntKey {
        const char* name;
        // A pointer to member lets one table and one loop set any int field.
        int FleetOptions::*member;
    };
    static const IntKey ints[] = {
        {"count", &FleetOptions::count},
        {"nvrs", &FleetOptions::nvrs},
        {"decoders", &FleetOptions::decoders},
        {"without-entry-login", &FleetOptions::withoutEntryLogin},
        {"without-4g", &FleetOptions::without4G},
        {"iccid19", &FleetOptions::iccid19},
        {"empty-cloud-ids", &FleetOptions::emptyCloudIds},
        {"cloud-ids-without-at", &FleetOptions::cloudIdsWithoutAt},
        {"duplicate-serials", &FleetOptions::duplicateSerials},
        {"moving-cameras", &FleetOptions::movingCameras},
        {"move-after-ms", &FleetOptions::moveAfterMs},
        {"slow-answers", &FleetOptions::slowAnswers},
        {"slow-answer-ms", &FleetOptions::slowAnswerMs},
        {"duplicated-answers", &FleetOptions::duplicatedAnswers},
        {"oversized-answers", &FleetOptions::oversizedAnswers},
        {"raw-event-23", &FleetOptions::rawEvent23},
        {"malformed-xml", &FleetOptions::malformedXml},
        {"wrong-credentials", &FleetOptions::wrongCredentials},
        {"upgrade-failures", &FleetOptions::upgradeFailures},
        {"upgrade-refusals", &FleetOptions::upgradeRefusals},
        {"never-reads", &FleetOptions::neverReads},
        {"early-acceptances", &FleetOptions::earlyAcceptances},
        {"unchanged-versions", &FleetOptions::unchangedVersions},
        {"stalled-uploads", &FleetOptions::stalledUploads},
        {"stall-status-ms", &FleetOptions::stallStatusMs},
        {"upgrades-never-return", &FleetOptions::upgradesNeverReturn},
        {"upload-online-events", &FleetOptions::uploadOnlineEvents},
        {"silent-streams", &FleetOptions::silentStreams},
        {"flood-serials", &FleetOptions::floodSerials},
        {"reboot-ms", &FleetOptions::rebootMs},
        {"drop-min-ms", &FleetOptions::dropMinMs},
        {"drop-max-ms", &FleetOptions::dropMaxMs},
        {"port", &FleetOptions::discoveryPort},
        {"control-port", &FleetOptions::controlPort},
        {"onvif-devices", &FleetOptions::onvifDevices},
        {"onvif-only", &FleetOptions::onvifOnly},
        {"onvif-digest-only", &FleetOptions::onvifDigestOnly},
        {"onvif-username-token-only", &FleetOptions::onvifUsernameTokenOnly},
        {"onvif-clock-skews", &FleetOptions::onvifClockSkews},
        {"onvif-no-utc-times", &FleetOptions::onvifNoUtcTimes},
        {"onvif-no-get-services", &FleetOptions::onvifNoGetServices},
        {"onvif-mtom-only", &FleetOptions::onvifMtomOnly},
        {"onvif-uploads-415", &FleetOptions::onvifUploads415},
        {"onvif-uploads-500", &FleetOptions::onvifUploads500},
        {"onvif-silent", &FleetOptions::onvifSilent},
        {"onvif-chunked", &FleetOptions::onvifChunked},
        {"onvif-malformed", &FleetOptions::onvifMalformed},
        {"onvif-port", &FleetOptions::onvifPort},
        {"onvif-discovery-port", &FleetOptions::onvifDiscoveryPort},
        {"rtsp-devices", &FleetOptions::rtspDevices},
        {"rtsp-digest", &FleetOptions::rtspDigest},
        {"rtsp-refuse-tcp", &FleetOptions::rtspRefuseTcp},
        {"rtsp-silent", &FleetOptions::rtspSilent},
        {"rtsp-port", &FleetOptions::rtspPort},
    };
    // A linear search over the table; the first matching name wins.
    for (const IntKey& k : ints)
        if (key == k.name)
            return asInt(o.*(k.member));
    if (key == "onvif-skew-seconds") {
        char* end = nullptr;
        long v = std::strtol(value.c_str(), &end, 10);
        // The skew takes signed values of up to a million either way.
        if (value.empty() || *end != '\0' || v < -1000000 || v > 1000000)
            return "bad value \"" + value + "\" for " + key;
        o.onvifSkewSeconds = int(v);
        return {};
    }
    if (key == "seed") {
        char* end = nullptr;
        unsigned long long v = std::strtoull(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0')
            return "bad value \"" + value + "\" for seed";
        o.seed = v;
        return {};
    }
    if (key == "max-firmware-bytes") {
        char* end = nullptr;
        long long v = std::strtoll(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || v < 0)
            return "bad value \"" + value + "\" for " + key;
        o.maxFirmwareBytes = v;
        return {};
    }
    if (key == "default-user") {
        o.defaultUser = value;
        return {};
    }
    if (key == "default-password") {
        o.defaultPassword = value;
        return {};
    }
    if (key == "discovery-address" || key == "first-camera-address") {
        uint32_t a = 0;
        // Accepts only text that ParseIPv4 parses and whose first stored byte of the result is
        // 127.
        if (!sdkwire::ParseIPv4(value, a) || (reinterpret_cast<const uint8_t*>(&a)[0] != 127))
            return key + " must be a numeric loopback address (127.x.y.z)";
        (key == "discovery-address" ? o.discoveryAddress : o.firstCameraAddress) = value;
        return {};
    }
    // Reached by any key not matched above, including a misspelt one.
    return "unknown option \"" + key + "\"";
}

// Applies each key = value line in file order through ApplyOption, so a later line overrides an
// earlier one. It stops at the first bad line with "path:line: reason", and options already
// applied stay set.
std::string LoadScenario(const std::string& path, FleetOptions& options)
{
    std::ifstream in(path);
    if (!in)
        return "cannot read scenario file " + path;
    std::string line;
    int number = 0;
    // Strips spaces, tabs and carriage returns at both ends; an all-blank string becomes empty.
    auto trim = [](std::string s) {
        size_t b = s.find_first_not_of(" \t\r");
        size_t e = s.find_last_not_of(" \t\r");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    while (std::getline(in, line)) {
        ++number;
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // Splits at the first =, so a value may contain further = signs; "count = 50" gives key
        // count and value 50.
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            return path + ":" + std::to_string(number) + ": expected key = value";
        std::string err = ApplyOption(trim(line.substr(0, eq)), trim(line.substr(eq + 1)), options);
        if (!err.empty())
            return path + ":" + std::to_string(number) + ": " + err;
    }
    return {};
}

}  // namespace camsim
