#pragma once

#include <cstdint>

// A camera's cellular status as its 4G answer reports it. Texts are NUL-terminated
// UTF-8, at most 31 bytes, cut on a character boundary.
struct Network4GInfo {
    char Manufacturer[32];
    char Model[32];
    char IMEI[32];
    char IMSI[32];
    char WorkMode[32];
    char Operator[32];
    char ICCID[32];
    char MSISDN[32];
    int32_t nSvrStatus;
    int32_t nDialStatus;
    int32_t nSimStatus;
    int32_t nSignalLevel;
};
static_assert(sizeof(Network4GInfo) == 272);
