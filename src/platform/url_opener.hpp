#pragma once
// Opening an address in the desktop's default application, with no command shell in between.
#include <expected>
#include <string>
#include <string_view>

namespace tembrel::platform {

// Hands the address to the desktop's default handler for its scheme (the registered
// application, normally the browser). Fails with a clear text when no handler is registered or
// the handler cannot be started. The caller checks the address first.
std::expected<void, std::string> open_in_default_app(std::string_view url);

}  // namespace tembrel::platform
