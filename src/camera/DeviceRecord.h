#pragma once

#include "camera/Network4GInfo.h"
#include "sdk/QxNetSdk.h"

#include <cstdint>

// One camera of the device list. Record i of the device table belongs to row i.
struct DeviceRecord {
    _IPC_ENTRY_QX entry;      // the search entry as last received
    Network4GInfo net4g;      // the cellular status of the last 4G answer
    int32_t loginHandle;      // > 0 while the SDK holds a login, else 0
    int32_t row;
    int32_t loginOpen;        // non-zero while loginHandle holds an open login
    int32_t net4gValid;       // 1 when net4g holds an answer of the 4G kind
    int32_t upgradePending;   // 1 from an accepted upload until its outcome
    int32_t isNvr;
    int32_t online;           // 1 from the login's online event until it goes offline
    int32_t noSim;            // 1 when the last answer was of another kind than 4G status
    int32_t sdkFound;         // 1 once the SDK's search listed it (0: another back end's find)
};
