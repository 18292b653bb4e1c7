#pragma once
// The four-camera RTSP fleet both RTSP test programs run, and a stream address with a login.

#include "camsim/Fleet.h"

#include <string>

inline camsim::FleetOptions RtspFleet(const char* first)
{
    camsim::FleetOptions o;
    o.count = 4;
    o.discoveryPort = 0;
    o.firstCameraAddress = first;
    o.rtspDevices = 4;       // 0: digest, 1: plain, 2: silent, 3: refuses TCP
    o.rtspDigest = 1;
    o.rtspSilent = 1;
    o.rtspRefuseTcp = 1;
    return o;
}

// "rtsp://LOGIN@host:port/path" from "rtsp://host:port/path".
inline std::string WithLogin(const std::string& uri, const std::string& login)
{
    return "rtsp://" + login + "@" + uri.substr(7);
}
