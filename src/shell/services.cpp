#include "shell/services.hpp"

#include <fmt/format.h>

#include "platform/autostart.hpp"
#include "platform/url_opener.hpp"
#include "util/result.hpp"

namespace tembrel::shell {

const std::vector<std::string>& default_url_scope() {
  static const std::vector<std::string> scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return scope;
}

ShellResult<void> DesktopUrlOpener::open_url(std::string_view url) {
  if (!url_matches_scope(url, default_url_scope())) return shell_error(fmt::format("refused to open the address {}", url));
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return shell_error("refused to open an address with control characters");
  }
  if (auto r = platform::open_in_default_app(url); !r) return shell_error(r.error());
  return {};
}

XdgAutostart::XdgAutostart(std::string identifier, std::string product_name, std::string dir)
    : identifier_(std::move(identifier)), name_(std::move(product_name)), dir_(std::move(dir)) {}

ShellResult<std::string> XdgAutostart::folder() const {
  if (!dir_.empty()) return dir_;
  auto d = platform::autostart_dir();
  if (!d) return shell_error(d.error());
  return d->string();
}

ShellResult<void> XdgAutostart::enable() {
  auto dir = TEMBREL_TRY(folder());
  auto exe = platform::current_executable();
  if (!exe) return shell_error(exe.error());
  if (auto r = platform::autostart_enable(dir, {identifier_, name_, *exe, {}}); !r) return shell_error(r.error());
  return {};
}

ShellResult<void> XdgAutostart::disable() {
  auto dir = TEMBREL_TRY(folder());
  if (auto r = platform::autostart_disable(dir, identifier_); !r) return shell_error(r.error());
  return {};
}

ShellResult<bool> XdgAutostart::is_enabled() {
  auto dir = TEMBREL_TRY(folder());
  auto r = platform::autostart_is_enabled(dir, identifier_);
  if (!r) return shell_error(r.error());
  return *r;
}

}  // namespace tembrel::shell
