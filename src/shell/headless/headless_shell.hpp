#pragma once
// A window shell without a screen, for tests: it keeps the state a real shell would (windows and
// their flags, the tray and its items), records every call in order, lets a test inject window,
// tray and page events, and makes chosen operations fail.
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.hpp"
#include "shell/builder.hpp"

namespace tembrel::shell::headless {

struct EmittedEvent {
  std::optional<std::string> target;  // none: to every window
  std::string event;
  JsonValue payload;
};

struct WindowState {
  WindowOptions options;
  std::string url;  // full address, "tembrel://localhost/..."
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool enabled = true;
  bool decorated = true;
  bool always_on_top = false;
  bool resizable = true;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  std::vector<std::string> scripts;  // scripts run in the page, in order
};

struct TrayItemState {
  MenuEntry entry;  // text and enabled follow the latest changes
};

struct TrayStateRecord {
  TrayOptions options;
  std::optional<std::string> tooltip;
  bool visible = true;
  std::vector<TrayItemState> items;  // separators included, in display order
};

// The answer a page received for one call.
struct PageAnswer {
  bool ok = false;
  JsonValue value;
};

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // --- what a test reads ---
  // Every call, in order, as a line such as "show main", "set_menu_item_text main show Hide Timer".
  std::vector<std::string> calls() const;
  void clear_calls();
  std::vector<EmittedEvent> emitted() const;
  void clear_emitted();
  std::optional<WindowState> window(std::string_view label) const;
  std::optional<TrayStateRecord> tray(std::string_view id) const;
  std::optional<int> exit_code() const;
  bool restart_requested() const;
  // Waits (up to `timeout`) for an exit request; used by tests of tasks that end the program.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) const;
  std::vector<Notification> notifications_shown() const;
  std::vector<std::string> urls_opened() const;
  bool autostart_enabled() const;
  std::vector<std::pair<std::string, std::string>> dialogs_shown() const;  // (title, message)

  // --- failures ---
  // Every later call whose line begins with `call_prefix` fails with `message` (for example
  // "hide welcome", "set_menu_item_text", "query_window main Visible").
  void fail(std::string call_prefix, std::string message = "injected failure");
  void clear_failures();

  // --- injected events (run the program's handlers as the real shell would) ---
  // The user asks to close the window; returns whether the handler prevented it. When not
  // prevented, the window is destroyed (and Destroyed is raised).
  bool request_close(std::string_view label);
  void focus_changed(std::string_view label, bool focused);
  void destroyed(std::string_view label);  // the window goes away, Destroyed is raised
  void set_window_state(std::string_view label, bool visible, bool minimized, bool focused);
  // Any other window event (PageLoaded, Resized, ...), handed to the handler as is.
  void raise_event(std::string_view label, WindowEvent& event);
  void click_tray_item(std::string_view tray_id, std::string_view item_id);
  void tray_icon_event(std::string_view tray_id, const TrayIconEvent& event);
  // A page in `label` calls a command (or a shell operation "shell:..."); `from_app_origin` false
  // plays a page of another origin. The future holds the one answer the page gets.
  std::future<PageAnswer> invoke(std::string_view label, std::string_view command, JsonValue args = JsonValue::object(),
                                 bool from_app_origin = true);
  std::future<PageAnswer> invoke_bytes(std::string_view label, std::string_view command,
                                       std::vector<std::uint8_t> bytes);

  // --- Backend ---
  void attach(BackendEvents* events, const AppContext* context) override;
  bool is_main_thread() const override { return true; }
  void post(std::function<void()> fn) override;
  int run(std::function<void()> on_ready) override;
  void request_exit(int code) override;
  ShellResult<void> create_window(const WindowOptions& options) override;
  std::vector<std::string> window_labels() const override;
  ShellResult<void> window_action(std::string_view label, WindowAction action) override;
  ShellResult<void> set_window_flag(std::string_view label, WindowFlag flag, bool value) override;
  ShellResult<bool> query_window(std::string_view label, WindowQuery query) override;
  ShellResult<void> set_window_size(std::string_view label, SizeKind kind, std::optional<LogicalSize> size) override;
  ShellResult<LogicalSize> window_inner_size(std::string_view label) override;
  ShellResult<void> set_window_title(std::string_view label, std::string_view title) override;
  ShellResult<std::string> window_url(std::string_view label) override;
  ShellResult<void> navigate(std::string_view label, std::string_view full_url) override;
  ShellResult<void> eval(std::string_view label, std::string_view script) override;
  ShellResult<void> emit(std::optional<std::string> target, std::string_view event,
                         const JsonValue& payload) override;
  ShellResult<void> create_tray(const TrayOptions& options) override;
  bool has_tray(std::string_view id) const override;
  ShellResult<void> set_tray_tooltip(std::string_view id, std::optional<std::string> tooltip) override;
  ShellResult<std::optional<std::string>> tray_tooltip(std::string_view id) override;
  ShellResult<void> set_tray_visible(std::string_view id, bool visible) override;
  ShellResult<bool> tray_visible(std::string_view id) override;
  ShellResult<void> set_menu_item_text(std::string_view tray, std::string_view item, std::string_view text) override;
  ShellResult<void> set_menu_item_enabled(std::string_view tray, std::string_view item, bool enabled) override;
  ShellResult<std::string> menu_item_text(std::string_view tray, std::string_view item) override;
  ShellResult<bool> menu_item_enabled(std::string_view tray, std::string_view item) override;
  std::shared_ptr<Notifier> default_notifier() override;
  std::shared_ptr<UrlOpener> default_url_opener() override;
  std::shared_ptr<Autostart> default_autostart() override;
  void show_error_dialog(std::string_view title, std::string_view message) override;

 private:
  ShellResult<void> add_window(const WindowOptions& options);

 public:
  // Internal state, shared with the fake services of this backend.
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A minimal context for tests: product "Tembrel", the build's version, identifier "io.tembrel.app",
// the nine windows granted, a one-page asset table, and no configured windows.
AppContext test_context();

// A built application over a headless shell. The setup step, when given, runs at once (as the
// real loop does when it is ready); its error, if any, is in `setup_error`.
struct HeadlessApp {
  HeadlessBackend* backend = nullptr;  // owned by the app
  std::optional<AppHandle> handle;
  std::optional<std::string> build_error;  // a plug-in or a configured window failed; no app then
  std::optional<std::string> setup_error;
  // Owns the app: when the last copy goes, the app's state and handlers are released, which
  // ends the app even where they hold handles to it.
  std::shared_ptr<void> keep_alive;
  AppHandle& app() { return *handle; }
};

struct HeadlessOptions {
  AppContext context = test_context();
  CommandHandler command_handler;
  WindowEventHandler window_event_handler;
  SetupFn setup;
  std::vector<std::unique_ptr<Plugin>> plugins;
  BlockingWork blocking_work;
};

HeadlessApp make_headless_app(HeadlessOptions options = {});

}  // namespace tembrel::shell::headless
