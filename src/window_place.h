#pragma once
/// Where the window goes on its monitor. A plain rule, so it is the same on every system.

#include "tray_input.h"

namespace zelk {

/// The window's box made to fit the monitor's work area (the screen less the taskbar): no
/// wider or taller than it, and moved, as little as needed, so that all of it lies inside.
ScreenBox fit_into_work_area(const ScreenBox& window, const ScreenBox& work);

}  // namespace zelk
