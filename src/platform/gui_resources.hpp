#pragma once
// Counts of the interface objects (windows, menus, drawing objects) the current process holds,
// where the platform sets a per-process quota on them.
#include <cstdint>

namespace tembrel::platform {

struct GuiResourceCounts {
  std::uint32_t user = 0;  // window-manager objects
  std::uint32_t gdi = 0;   // drawing objects
};

// 0 for a count that could not be taken or that the platform does not keep.
GuiResourceCounts process_gui_resource_counts();

}  // namespace tembrel::platform
