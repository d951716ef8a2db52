#pragma once
#include <functional>
#include <optional>

#include "util/runtime/cells.hpp"

namespace tembrel::auth {

// The cancel handle of the browser sign-in in progress (calling it cancels that sign-in).
struct BrowserSignInState : util::runtime::SharedCell<std::optional<std::function<void()>>> {};

}  // namespace tembrel::auth
