#pragma once
// Plug-ins: services started in registration order while the application is built, and the
// run-time services some of them offer through the application handle.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/types.hpp"

namespace tembrel::shell {

class AppHandle;
struct AppContext;

enum class PluginStart {
  Continue,
  EndProcess,  // this process has nothing more to do (a second instance handed over): exit 0
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Runs on the main thread before the window system starts (AppBuilder::build with a backend
  // factory), for a plug-in that may end the process before it costs anything (a second instance).
  virtual ShellResult<PluginStart> before_window_system(const AppContext&) { return PluginStart::Continue; }
  // Runs on the main thread while the application is built, before the setup step.
  virtual ShellResult<PluginStart> start(const AppHandle& app) = 0;
};

// --- run-time services -------------------------------------------------------------------------

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual ShellResult<void> enable() = 0;
  virtual ShellResult<void> disable() = 0;
  virtual ShellResult<bool> is_enabled() = 0;
};

struct Notification {
  std::string title;
  std::string body;
  bool silent = false;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual ShellResult<void> show(const Notification& n) = 0;
  // "granted", "denied" or "default", as pages expect from the notification permission.
  virtual std::string permission_state() = 0;
};

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Opens `url` in its default application. Only mailto:, tel:, http:// and https:// addresses
  // are opened; anything else is refused. No command shell is involved.
  virtual ShellResult<void> open_url(std::string_view url) = 0;
};

struct UpdateInfo {
  std::string version;
  std::string download_url;
  std::string signature;
  std::optional<std::string> notes;
};

// The updater seam: the program's update commands call it; a build without an updater answers
// every call with an error.
class Updater {
 public:
  virtual ~Updater() = default;
  virtual ShellResult<std::optional<UpdateInfo>> check() = 0;
  using Progress = std::function<void(std::size_t chunk_bytes, std::optional<std::uint64_t> total)>;
  virtual ShellResult<std::vector<std::uint8_t>> download(const UpdateInfo& info, Progress on_chunk) = 0;
  // Verifies the package against the release's signature, then installs it.
  virtual ShellResult<void> install(const UpdateInfo& info, const std::vector<std::uint8_t>& package) = 0;
};

// --- the plug-ins the program registers ---------------------------------------------------------

namespace plugins {

// Start at login through an XDG autostart entry.
std::unique_ptr<Plugin> autostart(std::shared_ptr<Autostart> service = nullptr);

// One instance per desktop session. A second start hands its arguments and working directory to
// the first and ends with code 0, before the window system starts when the application is built
// with a backend factory; the first gets `on_second_instance` on its main thread (one that came
// while the first was still being built once that is done).
using SecondInstanceHandler =
    std::function<void(const AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;
// `runtime_dir` (tests) replaces the session's runtime folder.
std::unique_ptr<Plugin> single_instance(SecondInstanceHandler on_second_instance,
                                        std::vector<std::string> args = {},
                                        std::optional<std::string> runtime_dir = std::nullopt);

std::unique_ptr<Plugin> notifications(std::shared_ptr<Notifier> service = nullptr);

// Logging: `install` sets up the program's log sinks; its failure fails the build of the app.
std::unique_ptr<Plugin> logging(std::function<ShellResult<void>(const AppHandle&)> install);

std::unique_ptr<Plugin> updater(std::shared_ptr<Updater> service = nullptr);

std::unique_ptr<Plugin> url_opener(std::shared_ptr<UrlOpener> service = nullptr);

}  // namespace plugins

// True when `url` matches one of the patterns ("https://*": a prefix followed by anything).
bool url_matches_scope(std::string_view url, const std::vector<std::string>& patterns);

}  // namespace tembrel::shell
