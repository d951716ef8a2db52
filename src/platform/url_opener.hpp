#pragma once
// Opening an address in the desktop's default application, with no command shell in between.
#include <expected>
#include <string>
#include <string_view>

namespace tembrel::platform {

// Runs the desktop's opener ("xdg-open", or `opener` when given) with the address as its only
// argument. The caller checks the address first.
std::expected<void, std::string> open_in_default_app(std::string_view url, std::string opener = "xdg-open");

}  // namespace tembrel::platform
