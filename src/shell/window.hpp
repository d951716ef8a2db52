#pragma once
// Windows by label: what a window is built with, its events, and the handle code uses.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/types.hpp"

namespace tembrel::shell {

class AppHandle;
namespace detail { class AppCore; }

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// How a window is built. `url` is a page of the program's own: a path such as "index.html",
// "/welcome" or "/notes?project_id=7"; it is served over the app scheme.
struct WindowOptions {
  std::string label;
  std::string url = "index.html";
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool visible = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool centered = false;
  bool focused = true;  // take focus when shown first
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible_on_all_workspaces = false;
  std::optional<Rgba> background_color;  // window and page; the shell's default when unset
  // The window this one belongs to (a label): the desktop keeps it above that one, in its layer
  // too, so it comes up in sight of an always-on-top owner. Ignored while no such window exists.
  std::optional<std::string> parent;
  // A hidden window's page loads once the start-up work is done instead of when it is first
  // shown: a window kept ready comes up with its page there.
  bool preload = false;
};

enum class WindowEventKind {
  CloseRequested,  // the user or the system asked to close; the handler may prevent it
  Focused,         // focus gained or lost (see WindowEvent::focused)
  Destroyed,
  Resized,
  Moved,
  PageLoadStarted, // a page began loading
  PageLoaded,      // the page finished loading
  VisibilityChanged,  // shown, hidden, minimised or restored
};

// One window event, handed to the window-event handler on the main thread.
class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind, bool focused = false) : kind_(kind), focused_(focused) {}
  WindowEventKind kind() const { return kind_; }
  // For Focused: true when focus was gained.
  bool focused() const { return focused_; }
  // For CloseRequested: keeps the window open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool focused_;
  bool close_prevented_ = false;
};

// Operations by label. A handle stays valid after its window is gone; then every call fails
// with "window '<label>' not found". Callable from any thread: calls made off the main thread
// are carried over to it, calls on the main thread run inline.
class Window {
 public:
  Window(std::shared_ptr<detail::AppCore> core, std::string label);

  const std::string& label() const { return label_; }
  AppHandle app_handle() const;

  ShellResult<void> show() const;
  ShellResult<void> hide() const;
  ShellResult<void> set_focus() const;
  ShellResult<void> unminimize() const;
  ShellResult<void> minimize() const;
  ShellResult<void> center() const;
  // Asks to close: raises CloseRequested first, which the handler may prevent.
  ShellResult<void> close() const;
  // Closes without asking.
  ShellResult<void> destroy() const;

  ShellResult<void> set_enabled(bool enabled) const;
  ShellResult<void> set_decorations(bool decorations) const;
  ShellResult<void> set_always_on_top(bool on_top) const;
  ShellResult<void> set_resizable(bool resizable) const;
  ShellResult<void> set_title(std::string_view title) const;
  ShellResult<void> set_size(LogicalSize inner) const;
  ShellResult<void> set_min_size(std::optional<LogicalSize> size) const;
  ShellResult<void> set_max_size(std::optional<LogicalSize> size) const;

  ShellResult<bool> is_visible() const;
  ShellResult<bool> is_minimized() const;
  ShellResult<bool> is_focused() const;
  ShellResult<bool> is_enabled() const;
  ShellResult<bool> is_decorated() const;
  ShellResult<bool> is_always_on_top() const;
  ShellResult<bool> is_resizable() const;
  ShellResult<LogicalSize> inner_size() const;
  // The page's address as loaded, e.g. "tembrel://localhost/idle?standby=1".
  ShellResult<std::string> url() const;

  // Loads another page of the program's own (a path as in WindowOptions::url).
  ShellResult<void> navigate(std::string_view app_path) const;
  // Runs a script in the page; its result is not returned.
  ShellResult<void> eval(std::string_view script) const;
  // Sends an event to this window only.
  ShellResult<void> emit(std::string_view event, const JsonValue& payload) const;

 private:
  std::shared_ptr<detail::AppCore> core_;
  std::string label_;
};

}  // namespace tembrel::shell
