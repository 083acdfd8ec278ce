/*
 * Shrinks the window box to the work area's size, then clamps its corner inside. Example: work
 * 0..1000, window 900..1100 gives 800..1000.
 */
#include "window_place.h"

#include <algorithm>

namespace zelk {

ScreenBox fit_into_work_area(const ScreenBox& window, const ScreenBox& work) {
  const long width = std::min(window.right - window.left, work.right - work.left);
  const long height = std::min(window.bottom - window.top, work.bottom - work.top);
  const long left = std::clamp(window.left, work.left, work.right - width);
  const long top = std::clamp(window.top, work.top, work.bottom - height);
  return ScreenBox{left, top, left + width, top + height};
}

}  // namespace zelk
