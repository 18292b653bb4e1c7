// The ONVIF face of the simulated devices: per device a SOAP 1.2 device and media service
// over HTTP on its own loopback address (with snapshots and firmware uploads on the same
// server) and a WS-Discovery responder that answers directed probes on UDP. Nothing here
// joins or sends multicast.
//
// The SOAP is read and written by the small code in this file on purpose: it shares nothing
// with the client it is meant to check.
//
// Threading: one thread polls the listeners and the discovery sockets; each HTTP connection
// is served on a thread of its own (at most kMaxConnections at a time: a search of a few
// hundred devices keeps one open to each).
#ifndef KESTREL_CAMSIM_ONVIF_FACE_H
#define KESTREL_CAMSIM_ONVIF_FACE_H

#include "camsim/Fleet.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace camsim {

// What the face needs from the fleet it belongs to.
struct OnvifHost {
    // The device as it is now; false while it restarts or is unreachable.
    std::function<bool(int index, CameraSpec& spec)> device;
    // A reboot (version empty) or an accepted image: the device restarts and comes back
    // running `version`.
    std::function<void(int index, const std::string& version)> restart;
    std::function<std::string(int index, OnvifStream stream)> streamUri;
    long long maxFirmwareBytes = 64ll << 20;
    int rebootMs = 1500;
};

class OnvifFace {
public:
    static constexpr int kMaxConnections = 1024;

    explicit OnvifFace(OnvifHost host);
    ~OnvifFace();
    OnvifFace(const OnvifFace&) = delete;
    OnvifFace& operator=(const OnvifFace&) = delete;

    // Binds the HTTP listener and the discovery socket of every device with `onvif` set at
    // its address (`httpPort`/`discoveryPort`, 0: ephemeral) and writes the ports into
    // `devices`. Empty string on success, else a readable error (nothing runs then).
    std::string Start(std::vector<CameraSpec>& devices, int httpPort, int discoveryPort);
    void Stop();

    int Requests(int index) const;
    long long UploadBytes(int index) const;
    int ProbesAnswered(int index) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// The small XML reader the face uses (exposed for its tests): namespace-resolved element
// names, attributes by local name, text. Refuses DTDs, unknown entities, more than 32
// levels or 4096 elements.
struct XmlNode {
    std::string ns;
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string text;
    std::vector<std::unique_ptr<XmlNode>> children;

    const XmlNode* Child(const std::string& localName) const;
    std::string Attr(const std::string& localName) const;
};
std::unique_ptr<XmlNode> ParseXml(const std::string& text, std::string& error);

}  // namespace camsim

#endif
