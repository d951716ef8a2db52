// The URL opener through GIO: the desktop's registered handler for the address's scheme is
// started directly, and a missing handler is an error here rather than a silent no-op of a
// helper program.
#include <gio/gio.h>

#include <string>

#include "platform/url_opener.hpp"

namespace tembrel::platform {

std::expected<void, std::string> open_in_default_app(std::string_view url) {
  if (url.empty() || url.front() == '-') return std::unexpected(std::string("refused address"));
  const std::string uri(url);
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::string why = err && err->message ? err->message : "no application is registered for this address";
    if (err) g_error_free(err);
    return std::unexpected("cannot open the address: " + why);
  }
  return {};
}

}  // namespace tembrel::platform
