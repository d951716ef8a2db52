#include "platform/gui_resources.hpp"

namespace tembrel::platform {

// An X11 client has no per-process quota of interface objects and no count of them to ask
// for, so both counts read as unavailable.
GuiResourceCounts process_gui_resource_counts() { return {}; }

}  // namespace tembrel::platform
