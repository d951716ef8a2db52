#include "shell/app_handle.hpp"

#include <fmt/format.h>

#include "shell/app_core.hpp"
#include "shell/backend.hpp"

namespace tembrel::shell {

using detail::AppCore;

AppHandle::AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  if (!core_->has_window(label)) return std::nullopt;
  return Window(core_, std::string(label));
}

std::vector<std::string> AppHandle::window_labels() const {
  auto r = core_->on_main([c = core_]() -> ShellResult<std::vector<std::string>> { return c->backend().window_labels(); });
  return r ? *r : std::vector<std::string>{};
}

ShellResult<Window> AppHandle::build_window(const WindowOptions& options) const {
  if (options.label.empty()) return shell_error("a window needs a label");
  auto r = core_->on_main([c = core_, options]() -> ShellResult<void> {
    auto labels = c->backend().window_labels();
    if (std::find(labels.begin(), labels.end(), options.label) != labels.end())
      return shell_error(fmt::format("a window with the label '{}' already exists", options.label));
    return c->backend().create_window(options);
  });
  if (!r) return std::unexpected(r.error());
  return Window(core_, options.label);
}

ShellResult<void> AppHandle::emit(std::string_view event, const JsonValue& payload) const {
  return core_->on_main([c = core_, e = std::string(event), payload]() { return c->deliver(std::nullopt, e, payload); });
}

ShellResult<void> AppHandle::emit_to(std::string_view label, std::string_view event, const JsonValue& payload) const {
  // An event held from a window known to be hidden is held here, without a trip to the main thread.
  if (core_->hidden_deliveries().hold_if_known_hidden(label, event, payload, DeliveryClock::now())) return {};
  return core_->on_main([c = core_, l = std::string(label), e = std::string(event), payload]() {
    return c->deliver(l, e, payload);
  });
}

void AppHandle::hold_while_hidden(std::string event, HiddenDeliveryRule rule) const {
  core_->on_main([c = core_, e = std::move(event), r = std::move(rule)]() mutable -> ShellResult<void> {
    c->hidden_deliveries().set_rule(std::move(e), std::move(r));
    return {};
  });
}

ShellResult<Tray> AppHandle::build_tray(TrayOptions options) const {
  auto id = options.id;
  auto r = core_->on_main([c = core_, options = std::move(options)]() mutable -> ShellResult<void> {
    if (c->backend().has_tray(options.id)) return shell_error(fmt::format("a tray with the id '{}' already exists", options.id));
    c->add_tray_handlers(options.id, options.on_menu_event, options.on_icon_event);
    return c->backend().create_tray(options);
  });
  if (!r) return std::unexpected(r.error());
  return Tray(core_, id);
}

std::optional<Tray> AppHandle::tray_by_id(std::string_view id) const {
  auto r = core_->on_main([c = core_, i = std::string(id)]() -> ShellResult<bool> { return c->backend().has_tray(i); });
  if (!r || !*r) return std::nullopt;
  return Tray(core_, std::string(id));
}

StateRegistry& AppHandle::state() const { return core_->state(); }
void AppHandle::exit(int code) const { core_->request_exit(code); }
void AppHandle::restart() const { core_->request_restart(); }
const AppContext& AppHandle::context() const { return core_->context(); }
bool AppHandle::is_main_thread() const { return core_->backend().is_main_thread(); }
std::shared_ptr<Autostart> AppHandle::autostart() const { return core_->autostart; }
std::shared_ptr<Notifier> AppHandle::notifications() const { return core_->notifier; }
std::shared_ptr<UrlOpener> AppHandle::url_opener() const { return core_->url_opener; }
std::shared_ptr<Updater> AppHandle::updater() const { return core_->updater; }

void AppHandle::show_error_dialog(std::string_view title, std::string_view message) const {
  core_->on_main([c = core_, t = std::string(title), m = std::string(message)]() -> ShellResult<void> {
    c->backend().show_error_dialog(t, m);
    return {};
  });
}

// --- Window ---------------------------------------------------------------------------------------

Window::Window(std::shared_ptr<AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}

AppHandle Window::app_handle() const { return AppHandle(core_); }

namespace {
template <class F>
auto on_window(const std::shared_ptr<AppCore>& core, const std::string& label, F f) {
  return core->on_main([core, label, f = std::move(f)]() { return f(core->backend(), label); });
}
}  // namespace

#define TEMBREL_WINDOW_ACTION(method, action)                                                    \
  ShellResult<void> Window::method() const {                                                      \
    return core_->on_main([core = core_, label = label_]() { return core->window_action(label, action); }); \
  }
TEMBREL_WINDOW_ACTION(show, WindowAction::Show)
TEMBREL_WINDOW_ACTION(hide, WindowAction::Hide)
TEMBREL_WINDOW_ACTION(set_focus, WindowAction::SetFocus)
TEMBREL_WINDOW_ACTION(unminimize, WindowAction::Unminimize)
TEMBREL_WINDOW_ACTION(minimize, WindowAction::Minimize)
TEMBREL_WINDOW_ACTION(center, WindowAction::Center)
TEMBREL_WINDOW_ACTION(destroy, WindowAction::Destroy)
#undef TEMBREL_WINDOW_ACTION

ShellResult<void> Window::close() const {
  return core_->on_main([core = core_, label = label_]() -> ShellResult<void> {
    auto labels = core->backend().window_labels();
    if (std::find(labels.begin(), labels.end(), label) == labels.end())
      return shell_error(fmt::format("window '{}' not found", label));
    WindowEvent ev(WindowEventKind::CloseRequested);
    core->on_window_event(label, ev);
    if (ev.close_prevented()) return {};
    return core->backend().window_action(label, WindowAction::Destroy);
  });
}

#define TEMBREL_WINDOW_FLAG(method, flag)                                                                   \
  ShellResult<void> Window::method(bool v) const {                                                           \
    return on_window(core_, label_, [v](Backend& b, const std::string& l) { return b.set_window_flag(l, flag, v); }); \
  }
TEMBREL_WINDOW_FLAG(set_enabled, WindowFlag::Enabled)
TEMBREL_WINDOW_FLAG(set_decorations, WindowFlag::Decorations)
TEMBREL_WINDOW_FLAG(set_always_on_top, WindowFlag::AlwaysOnTop)
TEMBREL_WINDOW_FLAG(set_resizable, WindowFlag::Resizable)
#undef TEMBREL_WINDOW_FLAG

#define TEMBREL_WINDOW_QUERY(method, query)                                                                  \
  ShellResult<bool> Window::method() const {                                                                  \
    return on_window(core_, label_, [](Backend& b, const std::string& l) { return b.query_window(l, query); }); \
  }
TEMBREL_WINDOW_QUERY(is_visible, WindowQuery::Visible)
TEMBREL_WINDOW_QUERY(is_minimized, WindowQuery::Minimized)
TEMBREL_WINDOW_QUERY(is_focused, WindowQuery::Focused)
TEMBREL_WINDOW_QUERY(is_enabled, WindowQuery::Enabled)
TEMBREL_WINDOW_QUERY(is_decorated, WindowQuery::Decorated)
TEMBREL_WINDOW_QUERY(is_always_on_top, WindowQuery::AlwaysOnTop)
TEMBREL_WINDOW_QUERY(is_resizable, WindowQuery::Resizable)
#undef TEMBREL_WINDOW_QUERY

ShellResult<void> Window::set_title(std::string_view title) const {
  return on_window(core_, label_, [t = std::string(title)](Backend& b, const std::string& l) { return b.set_window_title(l, t); });
}
ShellResult<void> Window::set_size(LogicalSize s) const {
  return on_window(core_, label_, [s](Backend& b, const std::string& l) { return b.set_window_size(l, SizeKind::Inner, s); });
}
ShellResult<void> Window::set_min_size(std::optional<LogicalSize> s) const {
  return on_window(core_, label_, [s](Backend& b, const std::string& l) { return b.set_window_size(l, SizeKind::Min, s); });
}
ShellResult<void> Window::set_max_size(std::optional<LogicalSize> s) const {
  return on_window(core_, label_, [s](Backend& b, const std::string& l) { return b.set_window_size(l, SizeKind::Max, s); });
}
ShellResult<LogicalSize> Window::inner_size() const {
  return on_window(core_, label_, [](Backend& b, const std::string& l) { return b.window_inner_size(l); });
}
ShellResult<std::string> Window::url() const {
  return on_window(core_, label_, [](Backend& b, const std::string& l) { return b.window_url(l); });
}
ShellResult<void> Window::navigate(std::string_view app_path) const {
  return on_window(core_, label_, [u = app_url(app_path)](Backend& b, const std::string& l) { return b.navigate(l, u); });
}
ShellResult<void> Window::eval(std::string_view script) const {
  return on_window(core_, label_, [s = std::string(script)](Backend& b, const std::string& l) { return b.eval(l, s); });
}
ShellResult<void> Window::emit(std::string_view event, const JsonValue& payload) const {
  return on_window(core_, label_, [e = std::string(event), payload](Backend& b, const std::string& l) {
    return b.emit(l, e, payload);
  });
}

// --- Tray -----------------------------------------------------------------------------------------

Tray::Tray(std::shared_ptr<AppCore> core, std::string id) : core_(std::move(core)), id_(std::move(id)) {}

ShellResult<void> Tray::set_tooltip(std::optional<std::string> tooltip) const {
  return core_->on_main([c = core_, id = id_, tooltip]() { return c->backend().set_tray_tooltip(id, tooltip); });
}
ShellResult<std::optional<std::string>> Tray::tooltip() const {
  return core_->on_main([c = core_, id = id_]() { return c->backend().tray_tooltip(id); });
}
ShellResult<void> Tray::set_visible(bool visible) const {
  return core_->on_main([c = core_, id = id_, visible]() { return c->backend().set_tray_visible(id, visible); });
}
ShellResult<bool> Tray::is_visible() const {
  return core_->on_main([c = core_, id = id_]() { return c->backend().tray_visible(id); });
}
ShellResult<MenuItem> Tray::item(std::string_view item_id) const {
  auto r = core_->on_main([c = core_, id = id_, item = std::string(item_id)]() { return c->backend().menu_item_text(id, item); });
  if (!r) return std::unexpected(r.error());
  return MenuItem(core_, id_, std::string(item_id));
}

MenuItem::MenuItem(std::shared_ptr<AppCore> core, std::string tray_id, std::string item_id)
    : core_(std::move(core)), tray_id_(std::move(tray_id)), item_id_(std::move(item_id)) {}

ShellResult<void> MenuItem::set_text(std::string_view text) const {
  return core_->on_main([c = core_, t = tray_id_, i = item_id_, s = std::string(text)]() {
    return c->backend().set_menu_item_text(t, i, s);
  });
}
ShellResult<void> MenuItem::set_enabled(bool enabled) const {
  return core_->on_main([c = core_, t = tray_id_, i = item_id_, enabled]() {
    return c->backend().set_menu_item_enabled(t, i, enabled);
  });
}
ShellResult<std::string> MenuItem::text() const {
  return core_->on_main([c = core_, t = tray_id_, i = item_id_]() { return c->backend().menu_item_text(t, i); });
}
ShellResult<bool> MenuItem::is_enabled() const {
  return core_->on_main([c = core_, t = tray_id_, i = item_id_]() { return c->backend().menu_item_enabled(t, i); });
}

// --- small shared helpers -------------------------------------------------------------------------

std::string_view to_string(WindowAction a) {
  switch (a) {
    case WindowAction::Show: return "show";
    case WindowAction::Hide: return "hide";
    case WindowAction::SetFocus: return "set_focus";
    case WindowAction::Unminimize: return "unminimize";
    case WindowAction::Minimize: return "minimize";
    case WindowAction::Center: return "center";
    case WindowAction::Destroy: return "destroy";
    case WindowAction::StartDragging: return "start_dragging";
  }
  return "?";
}

std::string_view to_string(WindowFlag f) {
  switch (f) {
    case WindowFlag::Enabled: return "enabled";
    case WindowFlag::Decorations: return "decorations";
    case WindowFlag::AlwaysOnTop: return "always_on_top";
    case WindowFlag::Resizable: return "resizable";
  }
  return "?";
}

std::string_view to_string(WindowQuery q) {
  switch (q) {
    case WindowQuery::Visible: return "Visible";
    case WindowQuery::Minimized: return "Minimized";
    case WindowQuery::Focused: return "Focused";
    case WindowQuery::Enabled: return "Enabled";
    case WindowQuery::Decorated: return "Decorated";
    case WindowQuery::AlwaysOnTop: return "AlwaysOnTop";
    case WindowQuery::Resizable: return "Resizable";
  }
  return "?";
}

std::string command_not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

std::string not_allowed_text(std::string_view operation) { return fmt::format("{} not allowed", operation); }

// --- Responder ------------------------------------------------------------------------------------

struct Responder::State {
  Deliver deliver;
  std::atomic<bool> done{false};
  ~State() {
    if (!done.exchange(true) && deliver) deliver(false, JsonValue(kUnansweredText));
  }
};

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

bool Responder::resolve(JsonValue value) const {
  if (state_->done.exchange(true)) return false;
  if (state_->deliver) state_->deliver(true, std::move(value));
  return true;
}

bool Responder::reject(JsonValue error) const {
  if (state_->done.exchange(true)) return false;
  if (state_->deliver) state_->deliver(false, std::move(error));
  return true;
}

bool Responder::answered() const { return state_->done.load(); }

}  // namespace tembrel::shell
