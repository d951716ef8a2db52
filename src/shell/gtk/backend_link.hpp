#pragma once
// What every part of the GTK shell reads when a signal comes in: where the core's events go and the
// program's context, both set by attach(). The backend clears `events` before its parts go, so no
// signal of the teardown reaches the core.
#include "shell/backend.hpp"
#include "shell/log_targets.hpp"

namespace tembrel::shell::gtk {

struct BackendLink {
  BackendEvents* events = nullptr;
  const AppContext* context = nullptr;
};

}  // namespace tembrel::shell::gtk
