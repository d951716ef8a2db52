#include "shell/headless/headless_shell.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "shell/app_core.hpp"
#include "tembrel/build_config.hpp"
#include "util/json.hpp"

namespace tembrel::shell::headless {

namespace {

class FakeNotifier final : public Notifier {
 public:
  explicit FakeNotifier(HeadlessBackend* b) : b_(b) {}
  ShellResult<void> show(const Notification& n) override;
  std::string permission_state() override { return "granted"; }
  HeadlessBackend* b_;
};

class FakeOpener final : public UrlOpener {
 public:
  explicit FakeOpener(HeadlessBackend* b) : b_(b) {}
  ShellResult<void> open_url(std::string_view url) override;
  HeadlessBackend* b_;
};

class FakeAutostart final : public Autostart {
 public:
  explicit FakeAutostart(HeadlessBackend* b) : b_(b) {}
  ShellResult<void> enable() override;
  ShellResult<void> disable() override;
  ShellResult<bool> is_enabled() override;
  HeadlessBackend* b_;
};

class MapAssets final : public AssetTable {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    if (path != "/index.html") return std::nullopt;
    std::string page = "<!doctype html><html><body><div id=\"root\"></div></body></html>";
    return std::vector<std::uint8_t>(page.begin(), page.end());
  }
  std::vector<std::string> paths() const override { return {"/index.html"}; }
  std::vector<std::string> script_hashes() const override { return {}; }
};

}  // namespace

struct HeadlessBackend::Impl {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  BackendEvents* events = nullptr;
  const AppContext* context = nullptr;
  std::vector<std::string> calls;
  std::vector<EmittedEvent> emitted;
  std::map<std::string, WindowState, std::less<>> windows;
  std::vector<std::string> window_order;
  std::map<std::string, TrayStateRecord, std::less<>> trays;
  std::vector<std::pair<std::string, std::string>> failures;
  std::optional<int> exit_code;
  bool restart = false;
  std::vector<Notification> notifications;
  std::vector<std::string> urls;
  bool autostart = false;
  std::vector<std::pair<std::string, std::string>> dialogs;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<UrlOpener> opener;
  std::shared_ptr<Autostart> autostart_service;

  // Records the call; returns the injected failure for it, if any. Caller holds `mu`.
  std::optional<ShellError> record(std::string line) {
    calls.push_back(line);
    for (const auto& [prefix, message] : failures)
      if (line.starts_with(prefix)) return ShellError{message};
    return std::nullopt;
  }
  static ShellError not_found(std::string_view label) { return ShellError{fmt::format("window '{}' not found", label)}; }
};

ShellResult<void> FakeNotifier::show(const Notification& n) {
  std::lock_guard lock(b_->impl_->mu);
  if (auto f = b_->impl_->record(fmt::format("notify {}", n.title))) return std::unexpected(*f);
  b_->impl_->notifications.push_back(n);
  return {};
}

ShellResult<void> FakeOpener::open_url(std::string_view url) {
  std::lock_guard lock(b_->impl_->mu);
  if (auto f = b_->impl_->record(fmt::format("open_url {}", url))) return std::unexpected(*f);
  b_->impl_->urls.emplace_back(url);
  return {};
}

ShellResult<void> FakeAutostart::enable() {
  std::lock_guard lock(b_->impl_->mu);
  if (auto f = b_->impl_->record("autostart_enable")) return std::unexpected(*f);
  b_->impl_->autostart = true;
  return {};
}
ShellResult<void> FakeAutostart::disable() {
  std::lock_guard lock(b_->impl_->mu);
  if (auto f = b_->impl_->record("autostart_disable")) return std::unexpected(*f);
  b_->impl_->autostart = false;
  return {};
}
ShellResult<bool> FakeAutostart::is_enabled() {
  std::lock_guard lock(b_->impl_->mu);
  if (auto f = b_->impl_->record("autostart_is_enabled")) return std::unexpected(*f);
  return b_->impl_->autostart;
}

HeadlessBackend::HeadlessBackend() : impl_(std::make_unique<Impl>()) {
  impl_->notifier = std::make_shared<FakeNotifier>(this);
  impl_->opener = std::make_shared<FakeOpener>(this);
  impl_->autostart_service = std::make_shared<FakeAutostart>(this);
}
HeadlessBackend::~HeadlessBackend() = default;

std::vector<std::string> HeadlessBackend::calls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}
void HeadlessBackend::clear_calls() {
  std::lock_guard lock(impl_->mu);
  impl_->calls.clear();
}
std::vector<EmittedEvent> HeadlessBackend::emitted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->emitted;
}
void HeadlessBackend::clear_emitted() {
  std::lock_guard lock(impl_->mu);
  impl_->emitted.clear();
}
std::optional<WindowState> HeadlessBackend::window(std::string_view label) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  return it->second;
}
std::optional<TrayStateRecord> HeadlessBackend::tray(std::string_view id) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return std::nullopt;
  return it->second;
}
std::optional<int> HeadlessBackend::exit_code() const {
  std::lock_guard lock(impl_->mu);
  return impl_->exit_code;
}
bool HeadlessBackend::restart_requested() const {
  std::lock_guard lock(impl_->mu);
  return impl_->restart;
}
std::optional<int> HeadlessBackend::wait_for_exit(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait_for(lock, timeout, [&] { return impl_->exit_code.has_value(); });
  return impl_->exit_code;
}
std::vector<Notification> HeadlessBackend::notifications_shown() const {
  std::lock_guard lock(impl_->mu);
  return impl_->notifications;
}
std::vector<std::string> HeadlessBackend::urls_opened() const {
  std::lock_guard lock(impl_->mu);
  return impl_->urls;
}
bool HeadlessBackend::autostart_enabled() const {
  std::lock_guard lock(impl_->mu);
  return impl_->autostart;
}
std::vector<std::pair<std::string, std::string>> HeadlessBackend::dialogs_shown() const {
  std::lock_guard lock(impl_->mu);
  return impl_->dialogs;
}

void HeadlessBackend::fail(std::string call_prefix, std::string message) {
  std::lock_guard lock(impl_->mu);
  impl_->failures.emplace_back(std::move(call_prefix), std::move(message));
}
void HeadlessBackend::clear_failures() {
  std::lock_guard lock(impl_->mu);
  impl_->failures.clear();
}

bool HeadlessBackend::request_close(std::string_view label) {
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->windows.contains(label)) return false;
  }
  WindowEvent ev(WindowEventKind::CloseRequested);
  if (impl_->events) impl_->events->on_window_event(std::string(label), ev);
  if (ev.close_prevented()) return true;
  destroyed(label);
  return false;
}

void HeadlessBackend::focus_changed(std::string_view label, bool focused) {
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return;
    it->second.focused = focused;
  }
  WindowEvent ev(WindowEventKind::Focused, focused);
  if (impl_->events) impl_->events->on_window_event(std::string(label), ev);
}

void HeadlessBackend::destroyed(std::string_view label) {
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return;
    impl_->windows.erase(it);
    std::erase(impl_->window_order, std::string(label));
  }
  WindowEvent ev(WindowEventKind::Destroyed);
  if (impl_->events) impl_->events->on_window_event(std::string(label), ev);
}

void HeadlessBackend::set_window_state(std::string_view label, bool visible, bool minimized, bool focused) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return;
  it->second.visible = visible;
  it->second.minimized = minimized;
  it->second.focused = focused;
}

void HeadlessBackend::raise_event(std::string_view label, WindowEvent& event) {
  if (impl_->events) impl_->events->on_window_event(std::string(label), event);
}

void HeadlessBackend::click_tray_item(std::string_view tray_id, std::string_view item_id) {
  if (impl_->events) impl_->events->on_tray_menu(std::string(tray_id), std::string(item_id));
}

void HeadlessBackend::tray_icon_event(std::string_view tray_id, const TrayIconEvent& event) {
  if (impl_->events) impl_->events->on_tray_icon(std::string(tray_id), event);
}

namespace {

// Hands a page message to the shell as a page of the window would, and turns the reply into
// an answer the test can wait for.
std::future<PageAnswer> deliver_page_message(BackendEvents* events, std::string_view label, bool from_app_origin,
                                             const JsonValue& body) {
  auto promise = std::make_shared<std::promise<PageAnswer>>();
  auto future = promise->get_future();
  PageMessage msg{std::string(label), from_app_origin, body.dump(), [promise](std::string reply) {
                    auto r = util::json::parse_strict(reply);
                    PageAnswer a;
                    if (r && r->is_object()) {
                      a.ok = r->value("ok", false);
                      a.value = r->contains("value") ? (*r)["value"] : JsonValue(nullptr);
                    }
                    promise->set_value(std::move(a));
                  }};
  if (events) events->on_page_message(std::move(msg));
  return future;
}

}  // namespace

std::future<PageAnswer> HeadlessBackend::invoke(std::string_view label, std::string_view command, JsonValue args,
                                                bool from_app_origin) {
  JsonValue body = {{"id", 1}, {"cmd", std::string(command)}, {"args", std::move(args)}};
  return deliver_page_message(impl_->events, label, from_app_origin, body);
}

std::future<PageAnswer> HeadlessBackend::invoke_bytes(std::string_view label, std::string_view command,
                                                      std::vector<std::uint8_t> bytes) {
  JsonValue body = {{"id", 1}, {"cmd", std::string(command)}, {"bytes", bytes}};
  return deliver_page_message(impl_->events, label, true, body);
}

void HeadlessBackend::attach(BackendEvents* events, const AppContext* context) {
  impl_->events = events;
  impl_->context = context;
}

void HeadlessBackend::post(std::function<void()> fn) { fn(); }

int HeadlessBackend::run(std::function<void()> on_ready) {
  if (on_ready) on_ready();
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->exit_code.has_value(); });
  return *impl_->exit_code;
}

void HeadlessBackend::request_exit(int code) {
  std::lock_guard lock(impl_->mu);
  impl_->calls.push_back(fmt::format("exit {}", code));
  if (!impl_->exit_code) impl_->exit_code = code;
  impl_->cv.notify_all();
}

ShellResult<void> HeadlessBackend::create_window(const WindowOptions& o) {
  if (auto r = add_window(o); !r) return r;
  if (o.visible) {
    WindowEvent ev(WindowEventKind::VisibilityChanged);
    raise_event(o.label, ev);
  }
  return {};
}

ShellResult<void> HeadlessBackend::add_window(const WindowOptions& o) {
  std::lock_guard lock(impl_->mu);
  if (auto f = impl_->record(fmt::format("create_window {} {}", o.label, o.url))) return std::unexpected(*f);
  if (impl_->windows.contains(o.label)) return shell_error(fmt::format("a window with the label '{}' already exists", o.label));
  WindowState w;
  w.options = o;
  w.url = app_url(o.url);
  w.visible = o.visible;
  w.focused = o.visible && o.focused;
  w.decorated = o.decorations;
  w.always_on_top = o.always_on_top;
  w.resizable = o.resizable;
  w.inner_size = o.inner_size;
  w.min_size = o.min_inner_size;
  w.max_size = o.max_inner_size;
  impl_->windows.emplace(o.label, std::move(w));
  impl_->window_order.push_back(o.label);
  return {};
}

std::vector<std::string> HeadlessBackend::window_labels() const {
  std::lock_guard lock(impl_->mu);
  return impl_->window_order;
}

ShellResult<void> HeadlessBackend::window_action(std::string_view label, WindowAction action) {
  bool visibility_changed = false;
  {
    std::lock_guard lock(impl_->mu);
    if (auto f = impl_->record(fmt::format("{} {}", to_string(action), label))) return std::unexpected(*f);
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return std::unexpected(Impl::not_found(label));
    auto& w = it->second;
    const std::pair before{w.visible, w.minimized};
    switch (action) {
      case WindowAction::Show: w.visible = true; break;
      case WindowAction::Hide: w.visible = false; w.focused = false; break;
      case WindowAction::SetFocus:
        for (auto& [_, other] : impl_->windows) other.focused = false;
        w.focused = w.visible && !w.minimized;
        break;
      case WindowAction::Unminimize: w.minimized = false; break;
      case WindowAction::Minimize: w.minimized = true; w.focused = false; break;
      case WindowAction::Center:
      case WindowAction::StartDragging: break;
      case WindowAction::Destroy: break;
    }
    visibility_changed = before != std::pair{w.visible, w.minimized};
  }
  if (action == WindowAction::Destroy) {
    destroyed(label);
  } else if (visibility_changed) {
    // As a desktop reports it: after the change, outside the lock, so the handler may ask.
    WindowEvent ev(WindowEventKind::VisibilityChanged);
    raise_event(label, ev);
  }
  return {};
}

ShellResult<void> HeadlessBackend::set_window_flag(std::string_view label, WindowFlag flag, bool value) {
  std::lock_guard lock(impl_->mu);
  if (auto f = impl_->record(fmt::format("set_{} {} {}", to_string(flag), label, value))) return std::unexpected(*f);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::unexpected(Impl::not_found(label));
  auto& w = it->second;
  switch (flag) {
    case WindowFlag::Enabled: w.enabled = value; break;
    case WindowFlag::Decorations: w.decorated = value; break;
    case WindowFlag::AlwaysOnTop: w.always_on_top = value; break;
    case WindowFlag::Resizable: w.resizable = value; break;
  }
  return {};
}

ShellResult<bool> HeadlessBackend::query_window(std::string_view label, WindowQuery query) {
  std::lock_guard lock(impl_->mu);
  if (auto f = impl_->record(fmt::format("query_window {} {}", label, to_string(query)))) return std::unexpected(*f);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::unexpected(Impl::not_found(label));
  const auto& w = it->second;
  switch (query) {
    case WindowQuery::Visible: return w.visible;
    case WindowQuery::Minimized: return w.minimized;
    case WindowQuery::Focused: return w.focused;
    case WindowQuery::Enabled: return w.enabled;
    case WindowQuery::Decorated: return w.decorated;
    case WindowQuery::AlwaysOnTop: return w.always_on_top;
    case WindowQuery::Resizable: return w.resizable;
  }
  return false;
}

ShellResult<void> HeadlessBackend::set_window_size(std::string_view label, SizeKind kind, std::optional<LogicalSize> size) {
  std::lock_guard lock(impl_->mu);
  const char* what = kind == SizeKind::Inner ? "size" : kind == SizeKind::Min ? "min_size" : "max_size";
  std::string value = size ? fmt::format("{}x{}", size->width, size->height) : "none";
  if (auto f = impl_->record(fmt::format("set_{} {} {}", what, label, value))) return std::unexpected(*f);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::unexpected(Impl::not_found(label));
  auto& w = it->second;
  if (kind == SizeKind::Inner && size) w.inner_size = *size;
  if (kind == SizeKind::Min) w.min_size = size;
  if (kind == SizeKind::Max) w.max_size = size;
  return {};
}

ShellResult<LogicalSize> HeadlessBackend::window_inner_size(std::string_view label) {
  std::lock_guard lock(impl_->mu);
  if (auto f = impl_->record(fmt::format("inner_size {}", label))) return std::unexpected(*f);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::unexpected(Impl::not_found(label));
  return it->second.inner_size;
}

ShellResult<void> HeadlessBackend::set_window_title(std::string_view label, std::string_view title) {
  std::lock_guard lock(impl_->mu);
  if (auto f = impl_->record(fmt::format("set_title {} {}", label, title))) return std::unexpected(*f);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::unexpected(Impl::not_found(label));
  it->second.options.title = std::string(title);
  return {};
}

ShellResult<std::string> HeadlessBackend::window_url(std::string_view label) {
  std::lock_guard lock(impl_->mu);
  if (auto f = impl_->record(fmt::format("url {}", label))) return std::unexpected(*f);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::unexpected(Impl::not_found(label));
  return it->second.url;
}

ShellResult<void> HeadlessBackend::navigate(std::string_view label, std::string_view url) {
  std::lock_guard lock(impl_->mu);
  if (auto f = impl_->record(fmt::format("navigate {} {}", label, url))) return std::unexpected(*f);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::unexpected(Impl::not_found(label));
  it->second.url = std::string(url);
  return {};
}

ShellResult<void> HeadlessBackend::eval(std::string_view label, std::string_view script) {
  std::lock_guard lock(impl_->mu);
  if (auto f = impl_->record(fmt::format("eval {}", label))) return std::unexpected(*f);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::unexpected(Impl::not_found(label));
  it->second.scripts.emplace_back(script);
  return {};
}

ShellResult<void> HeadlessBackend::emit(std::optional<std::string> target, std::string_view event, const JsonValue& payload) {
  std::lock_guard lock(impl_->mu);
  if (auto f = impl_->record(fmt::format("emit {} {}", target.value_or("*"), event))) return std::unexpected(*f);
  impl_->emitted.push_back({std::move(target), std::string(event), payload});
  return {};
}

ShellResult<void> HeadlessBackend::create_tray(const TrayOptions& options) {
  std::lock_guard lock(impl_->mu);
  if (auto f = impl_->record(fmt::format("create_tray {}", options.id))) return std::unexpected(*f);
  TrayStateRecord t;
  t.options = options;
  t.tooltip = options.tooltip.empty() ? std::nullopt : std::optional<std::string>(options.tooltip);
  for (const auto& e : options.menu) t.items.push_back({e});
  impl_->trays[options.id] = std::move(t);
  return {};
}

bool HeadlessBackend::has_tray(std::string_view id) const {
  std::lock_guard lock(impl_->mu);
  return impl_->trays.contains(id);
}

namespace {
TrayItemState* find_item(TrayStateRecord& t, std::string_view item) {
  for (auto& i : t.items)
    if (i.entry.kind != MenuEntry::Kind::Separator && i.entry.id == item) return &i;
  return nullptr;
}
}  // namespace

#define TEMBREL_HEADLESS_TRAY(id_expr)                                                         \
  auto tray_it = impl_->trays.find(id_expr);                                                   \
  if (tray_it == impl_->trays.end()) return shell_error(fmt::format("tray '{}' not found", id_expr));

ShellResult<void> HeadlessBackend::set_tray_tooltip(std::string_view id, std::optional<std::string> tooltip) {
  std::lock_guard lock(impl_->mu);
  if (auto f = impl_->record(fmt::format("set_tray_tooltip {} {}", id, tooltip.value_or("")))) return std::unexpected(*f);
  TEMBREL_HEADLESS_TRAY(id)
  tray_it->second.tooltip = std::move(tooltip);
  return {};
}

ShellResult<std::optional<std::string>> HeadlessBackend::tray_tooltip(std::string_view id) {
  std::lock_guard lock(impl_->mu);
  TEMBREL_HEADLESS_TRAY(id)
  return tray_it->second.tooltip;
}

ShellResult<void> HeadlessBackend::set_tray_visible(std::string_view id, bool visible) {
  std::lock_guard lock(impl_->mu);
  if (auto f = impl_->record(fmt::format("set_tray_visible {} {}", id, visible))) return std::unexpected(*f);
  TEMBREL_HEADLESS_TRAY(id)
  tray_it->second.visible = visible;
  return {};
}

ShellResult<bool> HeadlessBackend::tray_visible(std::string_view id) {
  std::lock_guard lock(impl_->mu);
  TEMBREL_HEADLESS_TRAY(id)
  return tray_it->second.visible;
}

ShellResult<void> HeadlessBackend::set_menu_item_text(std::string_view tray, std::string_view item, std::string_view text) {
  std::lock_guard lock(impl_->mu);
  if (auto f = impl_->record(fmt::format("set_menu_item_text {} {} {}", tray, item, text))) return std::unexpected(*f);
  TEMBREL_HEADLESS_TRAY(tray)
  auto* i = find_item(tray_it->second, item);
  if (!i) return shell_error(fmt::format("menu item '{}' not found", item));
  i->entry.text = std::string(text);
  return {};
}

ShellResult<void> HeadlessBackend::set_menu_item_enabled(std::string_view tray, std::string_view item, bool enabled) {
  std::lock_guard lock(impl_->mu);
  if (auto f = impl_->record(fmt::format("set_menu_item_enabled {} {} {}", tray, item, enabled))) return std::unexpected(*f);
  TEMBREL_HEADLESS_TRAY(tray)
  auto* i = find_item(tray_it->second, item);
  if (!i) return shell_error(fmt::format("menu item '{}' not found", item));
  i->entry.enabled = enabled;
  return {};
}

ShellResult<std::string> HeadlessBackend::menu_item_text(std::string_view tray, std::string_view item) {
  std::lock_guard lock(impl_->mu);
  TEMBREL_HEADLESS_TRAY(tray)
  auto* i = find_item(tray_it->second, item);
  if (!i) return shell_error(fmt::format("menu item '{}' not found", item));
  return i->entry.text;
}

ShellResult<bool> HeadlessBackend::menu_item_enabled(std::string_view tray, std::string_view item) {
  std::lock_guard lock(impl_->mu);
  TEMBREL_HEADLESS_TRAY(tray)
  auto* i = find_item(tray_it->second, item);
  if (!i) return shell_error(fmt::format("menu item '{}' not found", item));
  return i->entry.enabled;
}
#undef TEMBREL_HEADLESS_TRAY

std::shared_ptr<Notifier> HeadlessBackend::default_notifier() { return impl_->notifier; }
std::shared_ptr<UrlOpener> HeadlessBackend::default_url_opener() { return impl_->opener; }
std::shared_ptr<Autostart> HeadlessBackend::default_autostart() { return impl_->autostart_service; }

void HeadlessBackend::show_error_dialog(std::string_view title, std::string_view message) {
  std::lock_guard lock(impl_->mu);
  impl_->calls.push_back(fmt::format("error_dialog {}", title));
  impl_->dialogs.emplace_back(title, message);
}

AppContext test_context() {
  AppContext c;
  c.product_name = "Tembrel";
  c.version = build::kVersion;
  c.identifier = "io.tembrel.app";
  c.description = "Tembrel - Time tracking";
  c.permissions.windows = {"about", "idle", "main", "notes", "preferences", "privacy", "report", "updates", "welcome"};
  c.permissions.operations = {"event:listen",      "event:unlisten",         "event:emit",
                              "event:emit_to",     "window:minimize",        "window:close",
                              "window:set_focus",  "window:start_dragging",  "window:is_visible",
                              "window:is_focused", "window:is_minimized",    "notification:is_permission_granted",
                              "notification:request_permission", "notification:notify", "opener:open_url",
                              "autostart:enable",  "autostart:disable",      "autostart:is_enabled",
                              "updater:check",     "app:name",               "app:version"};
  c.permissions.url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  c.assets = std::make_shared<MapAssets>();
  return c;
}

namespace {
struct ReleaseAtEnd {
  explicit ReleaseAtEnd(std::shared_ptr<detail::AppCore> c) : core(std::move(c)) {}
  ReleaseAtEnd(const ReleaseAtEnd&) = delete;
  ReleaseAtEnd& operator=(const ReleaseAtEnd&) = delete;
  ~ReleaseAtEnd() { core->release(); }
  std::shared_ptr<detail::AppCore> core;
};
}  // namespace

HeadlessApp make_headless_app(HeadlessOptions options) {
  auto backend = std::make_unique<HeadlessBackend>();
  HeadlessBackend* raw = backend.get();
  AppBuilder builder;
  for (auto& p : options.plugins) builder.plugin(std::move(p));
  if (options.command_handler) builder.invoke_handler(std::move(options.command_handler));
  if (options.window_event_handler) builder.on_window_event(std::move(options.window_event_handler));
  if (options.blocking_work) builder.blocking_work(std::move(options.blocking_work));
  auto built = builder.build(std::move(options.context), std::move(backend));
  HeadlessApp out;
  if (!built) {
    out.build_error = built.error().message;
    return out;
  }
  out.backend = raw;
  out.handle = built->handle();
  if (options.setup) {
    try {
      if (auto r = options.setup(*out.handle); !r) out.setup_error = "Failed to setup app: " + r.error();
    } catch (const std::exception& e) {
      out.setup_error = std::string("Failed to setup app: ") + e.what();
    }
  }
  out.keep_alive = std::make_shared<ReleaseAtEnd>(out.handle->core());
  return out;
}

}  // namespace tembrel::shell::headless
