#pragma once

// The record type lives with the device table; the window's code keeps its include.
#include "camera/DeviceRecord.h"
