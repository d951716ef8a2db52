#pragma once
// The real run-time services of the plug-ins on a Linux desktop (the GTK shell's defaults).
#include <memory>
#include <string>
#include <vector>

#include "shell/plugins.hpp"

namespace tembrel::shell {

// The address kinds any caller may open: web and mail addresses and telephone numbers.
const std::vector<std::string>& default_url_scope();

// Opens allowed addresses in the desktop's default handler for their scheme.
class DesktopUrlOpener final : public UrlOpener {
 public:
  ShellResult<void> open_url(std::string_view url) override;
};

// Start at login as an XDG autostart entry for this program's executable.
class XdgAutostart final : public Autostart {
 public:
  // `dir` empty: the user's autostart folder.
  XdgAutostart(std::string identifier, std::string product_name, std::string dir = {});
  ShellResult<void> enable() override;
  ShellResult<void> disable() override;
  ShellResult<bool> is_enabled() override;

 private:
  ShellResult<std::string> folder() const;
  std::string identifier_;
  std::string name_;
  std::string dir_;
};

}  // namespace tembrel::shell
