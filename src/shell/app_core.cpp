#include "shell/app_core.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "shell/bridge_message.hpp"
#include "shell/log_targets.hpp"
#include "shell/permissions.hpp"
#include "util/log.hpp"

namespace tembrel::shell::detail {

namespace {

std::string dump_json(const JsonValue& v) { return v.dump(-1, ' ', false, JsonValue::error_handler_t::replace); }

const JsonValue* member(const JsonValue& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const JsonValue& args, const char* key) {
  const JsonValue* v = member(args, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}
}  // namespace

AppCore::AppCore(AppContext context, std::unique_ptr<Backend> backend)
    : context_(std::move(context)), backend_(std::move(backend)) {}

AppCore::~AppCore() = default;

void AppCore::release() {
  state_.clear();
  std::map<std::string, std::pair<TrayMenuHandler, TrayIconHandler>> trays;
  {
    std::lock_guard lock(mu_);
    trays.swap(tray_handlers_);
  }
  window_handler = nullptr;
  command_handler = nullptr;
  system_quit_handler = nullptr;
  setup = nullptr;
}

void AppCore::post_to_main(std::function<void()> fn) {
  if (backend_->is_main_thread()) {
    fn();
  } else {
    backend_->post(std::move(fn));
  }
}

bool AppCore::has_window(std::string_view label) const {
  auto labels = const_cast<AppCore*>(this)->on_main([this]() -> ShellResult<std::vector<std::string>> {
    return backend_->window_labels();
  });
  if (!labels) return false;
  return std::find(labels->begin(), labels->end(), label) != labels->end();
}

void AppCore::fatal(std::string message) {
  log::error(kLogTarget, "{}", message);
  {
    std::lock_guard lock(mu_);
    if (!fatal_) fatal_ = std::move(message);
  }
  request_exit(101);
}

std::optional<std::string> AppCore::fatal_message() const {
  std::lock_guard lock(mu_);
  return fatal_;
}

void AppCore::request_exit(int code) { backend_->request_exit(code); }

void AppCore::request_restart() {
  restart_.store(true);
  backend_->request_exit(0);
}

void AppCore::add_tray_handlers(const std::string& id, TrayMenuHandler menu, TrayIconHandler icon) {
  std::lock_guard lock(mu_);
  tray_handlers_[id] = {std::move(menu), std::move(icon)};
}

ShellResult<void> AppCore::deliver(const std::optional<std::string>& target, std::string_view event,
                                   const JsonValue& payload) {
  const auto now = DeliveryClock::now();
  const auto admitted = [&](const std::string& label) {
    // A window that cannot be asked gets what it would get without the rule.
    auto shown = note_visibility(label);
    return hidden_.admit(label, event, payload, shown.value_or(true), now);
  };
  if (target) {
    if (!admitted(*target)) return {};
    return backend_->emit(target, event, payload);
  }
  std::vector<std::string> held;
  for (const auto& label : backend_->window_labels())
    if (!admitted(label)) held.push_back(label);
  if (held.empty()) return backend_->emit(std::nullopt, event, payload);
  for (const auto& label : backend_->window_labels())
    if (std::find(held.begin(), held.end(), label) == held.end()) (void)backend_->emit(label, event, payload);
  return {};
}

void AppCore::release_held(const std::string& label) {
  for (auto& [event, payload] : hidden_.release(label, DeliveryClock::now())) (void)backend_->emit(label, event, payload);
}

std::optional<bool> AppCore::note_visibility(const std::string& label) {
  auto shown = backend_->query_window(label, WindowQuery::Visible);
  if (!shown) return std::nullopt;
  hidden_.set_shown(label, *shown);
  return *shown;
}

ShellResult<void> AppCore::window_action(const std::string& label, WindowAction action) {
  const bool showing = action == WindowAction::Show || action == WindowAction::SetFocus;
  // Given before the window is shown, so that the page draws its first frame from them.
  if (showing) release_held(label);
  auto r = backend_->window_action(label, action);
  // Whatever the backend reported meanwhile, the senders of events learn how the window is now;
  // an event held while it was being shown is given at once.
  if (showing || action == WindowAction::Hide) {
    if (note_visibility(label).value_or(false)) release_held(label);
  }
  return r;
}

void AppCore::on_window_event(const std::string& label, WindowEvent& event) {
  // A window shown some other way than through a handle.
  if (event.kind() == WindowEventKind::VisibilityChanged) {
    if (note_visibility(label).value_or(false)) release_held(label);
  } else if (event.kind() == WindowEventKind::Destroyed) {
    hidden_.forget_window(label);
  }
  if (!window_handler) return;
  try {
    window_handler(Window(shared_from_this(), label), event);
  } catch (const std::exception& e) {
    fatal(fmt::format("window event handler failed: {}", e.what()));
  }
}

void AppCore::on_system_quit(std::string_view reason, bool display_lost) {
  if (display_lost) display_lost_.store(true);
  // One quit per run: a second signal while the first is being handled changes nothing.
  if (system_quit_.exchange(true)) return;
  log::info(kLogTarget, "[shell] the desktop session ends the program ({})", reason);
  if (!system_quit_handler) {
    request_exit(0);
    return;
  }
  try {
    system_quit_handler(AppHandle(shared_from_this()), display_lost);
  } catch (const std::exception& e) {
    log::error(kLogTarget, "[shell] quit at the end of the session failed: {}", e.what());
    request_exit(0);
  }
}

void AppCore::on_tray_menu(const std::string& tray_id, const std::string& item_id) {
  TrayMenuHandler handler;
  {
    std::lock_guard lock(mu_);
    if (auto it = tray_handlers_.find(tray_id); it != tray_handlers_.end()) handler = it->second.first;
  }
  if (!handler) return;
  try {
    handler(AppHandle(shared_from_this()), item_id);
  } catch (const std::exception& e) {
    fatal(fmt::format("tray menu handler failed: {}", e.what()));
  }
}

void AppCore::on_tray_icon(const std::string& tray_id, const TrayIconEvent& event) {
  TrayIconHandler handler;
  {
    std::lock_guard lock(mu_);
    if (auto it = tray_handlers_.find(tray_id); it != tray_handlers_.end()) handler = it->second.second;
  }
  if (!handler) return;
  try {
    handler(AppHandle(shared_from_this()), event);
  } catch (const std::exception& e) {
    fatal(fmt::format("tray icon handler failed: {}", e.what()));
  }
}

void AppCore::on_page_message(PageMessage msg) {
  auto call = read_bridge_call(msg.body);
  if (!call) {
    if (msg.reply) {
      JsonValue r = {{"id", nullptr}, {"ok", false}, {"value", std::string(kMalformedBridgeMessage)}};
      msg.reply(dump_json(r));
    }
    return;
  }
  JsonValue id = std::move(call->id);
  std::string cmd = std::move(call->cmd);

  std::weak_ptr<AppCore> weak = weak_from_this();
  auto reply = std::make_shared<std::function<void(std::string)>>(std::move(msg.reply));
  Responder responder([weak, reply, id](bool ok, JsonValue value) {
    auto core = weak.lock();
    if (!core || !*reply) return;
    JsonValue r = JsonValue::object();
    r["id"] = id;
    r["ok"] = ok;
    r["value"] = std::move(value);
    core->post_to_main([reply, text = dump_json(r)] { (*reply)(text); });
  });

  PageCaller caller{msg.window_label, msg.from_app_origin};
  JsonValue args = std::move(call->args);

  if (std::string op = shell_operation_of(cmd); !op.empty()) {
    if (auto allowed = check_operation(context_.permissions, op, caller, args); !allowed) {
      responder.reject(allowed.error().message);
      return;
    }
    run_shell_operation(msg.window_label, op, args, responder);
    return;
  }

  // The program's own commands carry no permission of their own, but only the program's pages in
  // its own windows may call them.
  if (!may_call_commands(context_.permissions, caller)) {
    log::warn(kLogTarget, "refused command {} from window {} (page not the program's own)", cmd, msg.window_label);
    responder.reject(not_allowed_text(cmd));
    return;
  }

  CommandArgs command_args = args;
  if (call->bytes) command_args = std::move(*call->bytes);
  Invocation inv{msg.window_label, cmd, std::move(command_args), responder};
  bool handled = false;
  if (command_handler) {
    try {
      handled = command_handler(AppHandle(shared_from_this()), inv);
    } catch (const std::exception& e) {
      log::error(kLogTarget, "command handler failed on {}: {}", cmd, e.what());
      responder.reject(fmt::format("command {} failed: {}", cmd, e.what()));
      return;
    }
  }
  if (!handled) responder.reject(command_not_found_text(cmd));
}

void AppCore::run_shell_operation(const std::string& label, const std::string& op, const JsonValue& args,
                                  const Responder& responder) {
  // What an operation works on; `op` tells apart the names that share one handler.
  struct Call {
    AppCore& core;
    const std::string& label;
    const std::string& op;
    const JsonValue& args;
    const Responder& responder;
    void done(const ShellResult<void>& r) const {
      if (r) responder.resolve(nullptr);
      else responder.reject(r.error().message);
    }
    void done_bool(const ShellResult<bool>& r) const {
      if (r) responder.resolve(*r);
      else responder.reject(r.error().message);
    }
  };
  using Operation = std::function<void(const Call&)>;
  // Built once: the rows hold no state of their own, only what each call brings.
  static const auto operations = [] {
    const auto window_action = [](WindowAction action) {
      return Operation([action](const Call& c) { c.done(c.core.window_action(c.label, action)); });
    };
    const auto window_query = [](WindowQuery query) {
      return Operation([query](const Call& c) { c.done_bool(c.core.backend_->query_window(c.label, query)); });
    };
    const Operation emit_event = [](const Call& c) {
      auto event = string_member(c.args, "event");
      if (!event) return c.responder.reject("missing event name"), void();
      const JsonValue* payload = member(c.args, "payload");
      JsonValue p = payload ? *payload : JsonValue(nullptr);
      std::optional<std::string> target;
      if (c.op == "event:emit_to") {
        target = string_member(c.args, "target");
        if (!target) return c.responder.reject("missing event target"), void();
      }
      c.done(c.core.deliver(target, *event, p));
    };
    // Listeners live in the page, which tells when it starts and stops hearing an event, so that
    // the backend can spare the others the delivery.
    const Operation listening = [](const Call& c) {
      auto event = string_member(c.args, "event");
      if (!event) return c.responder.reject("missing event name"), void();
      const bool listens = c.op == "event:listen";
      c.core.backend_->set_page_listening(c.label, *event, listens);
      // A page that begins to listen has been given nothing yet.
      if (listens) c.core.hidden_.forget(c.label, *event);
      c.responder.resolve(nullptr);
    };
    const Operation permission_state = [](const Call& c) {
      c.responder.resolve(c.core.notifier ? c.core.notifier->permission_state() : std::string("denied"));
    };
    const Operation start_at_login = [](const Call& c) {
      if (!c.core.autostart) return c.responder.reject("start at login is not available"), void();
      if (c.op == "autostart:enable") c.done(c.core.autostart->enable());
      else if (c.op == "autostart:disable") c.done(c.core.autostart->disable());
      else c.done_bool(c.core.autostart->is_enabled());
    };

    return std::unordered_map<std::string_view, Operation>{
        {"event:listen", listening},
        {"event:unlisten", listening},
        {"event:emit", emit_event},
        {"event:emit_to", emit_event},
        {"window:minimize", window_action(WindowAction::Minimize)},
        {"window:set_focus", window_action(WindowAction::SetFocus)},
        {"window:start_dragging", window_action(WindowAction::StartDragging)},
        {"window:close",
         [](const Call& c) {
           WindowEvent ev(WindowEventKind::CloseRequested);
           c.core.on_window_event(c.label, ev);
           if (!ev.close_prevented()) c.done(c.core.backend_->window_action(c.label, WindowAction::Destroy));
           else c.responder.resolve(nullptr);
         }},
        {"window:is_visible", window_query(WindowQuery::Visible)},
        {"window:is_minimized", window_query(WindowQuery::Minimized)},
        {"window:is_focused", window_query(WindowQuery::Focused)},
        {"window:is_enabled", window_query(WindowQuery::Enabled)},
        {"window:is_decorated", window_query(WindowQuery::Decorated)},
        {"window:is_always_on_top", window_query(WindowQuery::AlwaysOnTop)},
        {"window:is_resizable", window_query(WindowQuery::Resizable)},
        {"window:inner_size",
         [](const Call& c) {
           auto s = c.core.backend_->window_inner_size(c.label);
           if (s) c.responder.resolve(JsonValue{{"width", s->width}, {"height", s->height}});
           else c.responder.reject(s.error().message);
         }},
        {"notification:is_permission_granted",
         [](const Call& c) { c.responder.resolve(c.core.notifier && c.core.notifier->permission_state() == "granted"); }},
        {"notification:request_permission", permission_state},
        {"notification:permission_state", permission_state},
        {"notification:notify",
         [](const Call& c) {
           if (!c.core.notifier) return c.responder.reject("notifications are not available"), void();
           Notification n;
           n.title = string_member(c.args, "title").value_or("");
           n.body = string_member(c.args, "body").value_or("");
           const JsonValue* silent = member(c.args, "silent");
           n.silent = silent && silent->is_boolean() && silent->get<bool>();
           c.done(c.core.notifier->show(n));
         }},
        {"opener:open_url",
         [](const Call& c) {
           if (!c.core.url_opener) return c.responder.reject("the URL opener is not available"), void();
           c.done(c.core.url_opener->open_url(*string_member(c.args, "url")));
         }},
        {"autostart:enable", start_at_login},
        {"autostart:disable", start_at_login},
        {"autostart:is_enabled", start_at_login},
        {"updater:check",
         [](const Call& c) {
           if (!c.core.updater) return c.responder.reject("the updater is not available"), void();
           if (!c.core.blocking_work)
             return c.responder.reject("the window shell has nowhere to run an update check"), void();
           // A feed check waits on the network: keep it off the main thread.
           c.core.blocking_work([u = c.core.updater, responder = c.responder] {
             auto r = u->check();
             if (!r) return responder.reject(r.error().message), void();
             if (!*r) return responder.resolve(nullptr), void();
             responder.resolve(JsonValue{{"version", (*r)->version}, {"notes", (*r)->notes ? JsonValue(*(*r)->notes) : JsonValue(nullptr)}});
           });
         }},
        {"app:name", [](const Call& c) { c.responder.resolve(c.core.context_.product_name); }},
        {"app:version", [](const Call& c) { c.responder.resolve(c.core.context_.version); }},
        {"app:identifier", [](const Call& c) { c.responder.resolve(c.core.context_.identifier); }},
    };
  }();

  auto it = operations.find(op);
  if (it == operations.end()) return responder.reject(fmt::format("{} is not available in this shell", op)), void();
  it->second(Call{*this, label, op, args, responder});
}

}  // namespace tembrel::shell::detail
