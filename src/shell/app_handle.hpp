#pragma once
// The application handle: what subsystems use of the window shell. Cheap to copy; callable from
// any thread (calls made off the main thread are carried over to it and, where they return a
// value, waited for; calls made on the main thread run inline).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/bridge.hpp"
#include "shell/hidden_deliveries.hpp"
#include "shell/plugins.hpp"
#include "shell/state_registry.hpp"
#include "shell/tray.hpp"
#include "shell/types.hpp"
#include "shell/window.hpp"

namespace tembrel::shell {

namespace detail { class AppCore; }

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::AppCore> core);

  // Windows by label.
  std::optional<Window> get_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  // Builds a window; fails when one with the label exists already.
  ShellResult<Window> build_window(const WindowOptions& options) const;

  // Events: to every window, or to the window with one label. Payloads are sent as JSON.
  ShellResult<void> emit(std::string_view event, const JsonValue& payload) const;
  ShellResult<void> emit_to(std::string_view label, std::string_view event, const JsonValue& payload) const;
  // From now on a hidden window's page is given `event` only when `rule` says so; the newest it
  // was not given reaches it just before its window is shown (see hidden_deliveries.hpp).
  void hold_while_hidden(std::string event, HiddenDeliveryRule rule) const;

  // Tray.
  ShellResult<Tray> build_tray(TrayOptions options) const;
  std::optional<Tray> tray_by_id(std::string_view id) const;

  // Managed state, by type. manage() keeps the first object registered for a type.
  template <class T>
  bool manage(std::shared_ptr<T> value) const { return state().manage<T>(std::move(value)); }
  template <class T>
  bool manage(T value) const { return state().manage<T>(std::make_shared<T>(std::move(value))); }
  template <class T>
  std::shared_ptr<T> try_state() const { return state().try_state<T>(); }
  StateRegistry& state() const;

  // Ends the event loop; the process ends with `code`.
  void exit(int code) const;
  // Starts the program anew and ends this process with code 0.
  void restart() const;

  const AppContext& context() const;

  bool is_main_thread() const;

  // Services of registered plug-ins; null when the plug-in was not registered.
  std::shared_ptr<Autostart> autostart() const;
  std::shared_ptr<Notifier> notifications() const;
  std::shared_ptr<UrlOpener> url_opener() const;
  std::shared_ptr<Updater> updater() const;

  // The fatal start-up dialog: a modal error message; returns when dismissed.
  void show_error_dialog(std::string_view title, std::string_view message) const;

  const std::shared_ptr<detail::AppCore>& core() const { return core_; }

 private:
  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace tembrel::shell
