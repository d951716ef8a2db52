#pragma once
// The messages the desktop libraries print of their own accord (GLib's warnings and criticals).

namespace tembrel::platform {

// From now on they go nowhere: for a program whose standard error must stay empty. Call it first
// thing in main, before any library is used.
void silence_library_logs();

}  // namespace tembrel::platform
