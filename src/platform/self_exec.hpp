#pragma once
// Starting the program anew in place of this process.
#include <expected>
#include <string>

namespace tembrel::platform {

// Replaces this process with a fresh start of its own executable and arguments. Returns only
// on failure.
std::expected<void, std::string> restart_self();

}  // namespace tembrel::platform
