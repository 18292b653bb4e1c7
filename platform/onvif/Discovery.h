#pragma once

// WS-Discovery for the devices a dealer names: a Probe over UDP to each configured address,
// and the ProbeMatches that answer it. A match counts only when it relates to a Probe we sent
// and comes from the address that Probe went to; of the device's addresses the one on that
// address is used. The LAN multicast Probe is sent only when asked for.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outcome/Outcome.h"

namespace kestrel::onvif {

inline constexpr std::uint16_t kDiscoveryPort = 3702;

struct DiscoveryTarget {
    std::string address;  // numeric IPv4 or IPv6, never a name
    std::uint16_t port = kDiscoveryPort;
};

// "127.0.0.5", "127.0.0.5:3703", "::1", "[::1]:3703". Names are refused: no lookup is made.
Result<DiscoveryTarget> ParseDiscoveryTarget(std::string_view text);
// A comma separated list of those; blanks between items are ignored.
Result<std::vector<DiscoveryTarget>> ParseDiscoveryTargets(std::string_view text);

struct ProbeMatch {
    std::string relatesTo;            // the MessageID of the Probe this answers
    std::string endpoint;             // the device's stable id (EndpointReference Address)
    std::vector<std::string> types;   // as written, e.g. "dn:NetworkVideoTransmitter"
    std::vector<std::string> scopes;
    std::vector<std::string> xaddrs;
    std::string from;                 // the address that answered (set by Probe)
    std::string deviceUrl;            // the device service address on that address (set by Probe)
};

// Reads one ProbeMatches message (a datagram's bytes).
Result<std::vector<ProbeMatch>> ParseProbeMatches(std::string_view datagram);

// The Probe message with the given MessageID ("urn:uuid:...").
std::string ProbeMessage(std::string_view messageId);

struct DiscoveryOptions {
    int waitMs = 2000;       // how long answers are collected after the Probes left
    bool multicast = false;  // also probe the LAN multicast group (a dealer's setting)
};

// Probes every target and collects the matches until waitMs has passed. One entry per device
// endpoint and answering address. Fails only when nothing could be sent at all.
Result<std::vector<ProbeMatch>> Probe(const std::vector<DiscoveryTarget>& targets, const DiscoveryOptions& options = {});

}  // namespace kestrel::onvif
