#pragma once

#include <cstdint>

constexpr unsigned WM_QX_AUX_RESPONSE = 1230;
constexpr unsigned WM_QX_STATUS_EVENT = 1231;
constexpr unsigned TIMER_SEARCH_BROADCAST = 9999;
constexpr unsigned TIMER_SEARCH_POLL = 9998;
// Runs while a camera that took a firmware image has not come back, to give up in time.
constexpr unsigned TIMER_UPGRADE_WATCH = 9997;

// A posted SDK callback. Zero-filled when allocated by the callback; the UI thread frees it.
struct SdkMessage {
    int32_t handle;
    int32_t type;
    char text[10240];         // NUL-terminated text, or the 168 raw bytes of event 23
};
static_assert(sizeof(SdkMessage) == 10248);
