#pragma once
// Scalar types of the window-message interface.

#include <cstdint>

using UINT = unsigned int;
using UINT_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Key codes handed to ResponseDefaultKeyEvent.
constexpr WPARAM VK_RETURN = 13;
constexpr WPARAM VK_ESCAPE = 27;

// Text alignment of list columns (the InsertColumn format).
constexpr int DT_LEFT = 0;
constexpr int DT_CENTER = 1;
constexpr int DT_RIGHT = 2;
