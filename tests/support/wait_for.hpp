#pragma once
// Polls a condition until it holds or a deadline passes, for tests whose subject writes the store
// (or anything else) on a thread of its own.
#include <chrono>
#include <functional>

namespace tembrel::testing {

// Whether `done` held within `limit`; asked every `every`.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds{10},
              std::chrono::milliseconds every = std::chrono::milliseconds{10});

}  // namespace tembrel::testing
