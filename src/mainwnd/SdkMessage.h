#pragma once

// The main window's message and timer numbers for the camera search.
// Posted when news from the camera back ends waits in the session's inbox.
constexpr unsigned WM_QX_STATUS_EVENT = 1231;
constexpr unsigned TIMER_SEARCH_BROADCAST = 9999;
constexpr unsigned TIMER_SEARCH_POLL = 9998;
// Runs while a camera that took a firmware image has not come back, to give up in time.
constexpr unsigned TIMER_UPGRADE_WATCH = 9997;
