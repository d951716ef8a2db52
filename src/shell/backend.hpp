#pragma once
// What a concrete shell (GTK, headless) provides. The application core calls these on the main
// thread only; the backend reports page messages and window and tray events back through
// BackendEvents, also on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/app_url.hpp"
#include "shell/plugins.hpp"
#include "shell/tray.hpp"
#include "shell/types.hpp"
#include "shell/window.hpp"

namespace tembrel::shell {

enum class WindowAction { Show, Hide, SetFocus, Unminimize, Minimize, Center, Destroy, StartDragging };
enum class WindowFlag { Enabled, Decorations, AlwaysOnTop, Resizable };
enum class WindowQuery { Visible, Minimized, Focused, Enabled, Decorated, AlwaysOnTop, Resizable };
enum class SizeKind { Inner, Min, Max };

std::string_view to_string(WindowAction a);
std::string_view to_string(WindowFlag f);
std::string_view to_string(WindowQuery q);

// A page's message to the core: its window, whether it came from the program's own scheme, the
// message text, and how to answer it (the answer is a JSON text delivered to that page).
struct PageMessage {
  std::string window_label;
  bool from_app_origin = false;
  std::string body;  // JSON: {"id":..,"cmd":..,"args":..} or {"id":..,"cmd":..,"bytes":[..]}
  std::function<void(std::string reply_json)> reply;
};

class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  virtual void on_page_message(PageMessage msg) = 0;
  virtual void on_window_event(const std::string& label, WindowEvent& event) = 0;
  virtual void on_tray_menu(const std::string& tray_id, const std::string& item_id) = 0;
  virtual void on_tray_icon(const std::string& tray_id, const TrayIconEvent& event) = 0;
  // The desktop session ends the program: a termination signal, or the display went away. With
  // `display_lost` the event loop cannot go on: the call must finish its work before it returns,
  // and the backend then ends the process with code 0.
  virtual void on_system_quit(std::string_view reason, bool display_lost) {
    (void)reason;
    (void)display_lost;
  }
};

class Backend {
 public:
  virtual ~Backend() = default;

  virtual void attach(BackendEvents* events, const AppContext* context) = 0;

  // Threads. post() is thread-safe and runs `fn` on the main thread later.
  virtual bool is_main_thread() const = 0;
  virtual void post(std::function<void()> fn) = 0;
  // Runs the event loop on the calling thread (which becomes the main thread): calls `on_ready`
  // once, then runs until request_exit(); returns the requested code.
  virtual int run(std::function<void()> on_ready) = 0;
  virtual void request_exit(int code) = 0;

  // Windows.
  virtual ShellResult<void> create_window(const WindowOptions& options) = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual ShellResult<void> window_action(std::string_view label, WindowAction action) = 0;
  virtual ShellResult<void> set_window_flag(std::string_view label, WindowFlag flag, bool value) = 0;
  virtual ShellResult<bool> query_window(std::string_view label, WindowQuery query) = 0;
  virtual ShellResult<void> set_window_size(std::string_view label, SizeKind kind, std::optional<LogicalSize> size) = 0;
  virtual ShellResult<LogicalSize> window_inner_size(std::string_view label) = 0;
  virtual ShellResult<void> set_window_title(std::string_view label, std::string_view title) = 0;
  virtual ShellResult<std::string> window_url(std::string_view label) = 0;
  virtual ShellResult<void> navigate(std::string_view label, std::string_view full_url) = 0;
  virtual ShellResult<void> eval(std::string_view label, std::string_view script) = 0;
  // Delivers an event to the page of window `target`, or to every window's page when none.
  virtual ShellResult<void> emit(std::optional<std::string> target, std::string_view event,
                                 const JsonValue& payload) = 0;
  // The page of window `label` starts or stops listening to `event` ("*": every event). A backend
  // whose deliveries cost something may leave out the pages that do not listen; a new page starts
  // listening to nothing.
  virtual void set_page_listening(std::string_view label, std::string_view event, bool listening) {
    (void)label;
    (void)event;
    (void)listening;
  }

  // Tray.
  virtual ShellResult<void> create_tray(const TrayOptions& options) = 0;
  virtual bool has_tray(std::string_view id) const = 0;
  virtual ShellResult<void> set_tray_tooltip(std::string_view id, std::optional<std::string> tooltip) = 0;
  virtual ShellResult<std::optional<std::string>> tray_tooltip(std::string_view id) = 0;
  virtual ShellResult<void> set_tray_visible(std::string_view id, bool visible) = 0;
  virtual ShellResult<bool> tray_visible(std::string_view id) = 0;
  virtual ShellResult<void> set_menu_item_text(std::string_view tray, std::string_view item, std::string_view text) = 0;
  virtual ShellResult<void> set_menu_item_enabled(std::string_view tray, std::string_view item, bool enabled) = 0;
  virtual ShellResult<std::string> menu_item_text(std::string_view tray, std::string_view item) = 0;
  virtual ShellResult<bool> menu_item_enabled(std::string_view tray, std::string_view item) = 0;

  // Default services of this backend, used by plug-ins registered without one of their own.
  virtual std::shared_ptr<Notifier> default_notifier() = 0;
  virtual std::shared_ptr<UrlOpener> default_url_opener() = 0;
  virtual std::shared_ptr<Autostart> default_autostart() = 0;

  // Shows a modal error message (the fatal start-up dialog); returns when it is dismissed.
  virtual void show_error_dialog(std::string_view title, std::string_view message) = 0;
};

}  // namespace tembrel::shell
