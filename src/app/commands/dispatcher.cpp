#include "app/commands/dispatcher.hpp"

#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "app/app_services.hpp"
#include "app/state/managed_state.hpp"
#include "auth/browser_sign_in_state.hpp"
#include "db/models/runtime_settings.hpp"
#include "db/pool.hpp"
#include "timer/timer_handle.hpp"
#include "util/log.hpp"
#include "util/result.hpp"
#include "util/value_format.hpp"

namespace tembrel::app::commands {

namespace {
constexpr CommandInfo cmd(std::string_view name, Runs runs, std::initializer_list<Param> params = {}) {
  CommandInfo c{name, runs};
  for (const Param& p : params) c.params[c.param_count++] = p;
  return c;
}
constexpr auto A = Runs::Async;
constexpr Param pool = state(StateKind::Pool), timer = state(StateKind::Timer),
                settings = state(StateKind::Settings), active_org = state(StateKind::ActiveSettingsOrg),
                pending_update = state(StateKind::PendingUpdate), online = state(StateKind::OnlineStatus),
                tray = state(StateKind::Tray), sign_in = state(StateKind::SignIn);
}  // namespace

// The 51 commands with their parameters, in the order each takes them.
const std::array<CommandInfo, kCommandCount> kCommands = {{
    cmd("cmd_sign_in_with_browser", A, {pool, sign_in}),
    cmd("cmd_cancel_browser_sign_in", Runs::Sync, {sign_in}),
    cmd("cmd_sign_up_url", Runs::Sync),
    cmd("cmd_logout", A, {timer, pool}),
    cmd("cmd_get_current_user", A, {pool}),
    cmd("cmd_refresh_user", A, {pool}),
    cmd("cmd_get_projects", A, {pool}),
    cmd("cmd_refresh_projects", A, {pool}),
    cmd("cmd_apply_project_settings", A, {pool, settings, active_org, optional_text("orgId")}),
    cmd("cmd_refresh_settings", A, {pool, settings, active_org}),
    cmd("cmd_get_today_secs", A, {pool}),
    cmd("cmd_get_today_secs_by_project", A, {pool}),
    cmd("cmd_open_report_window", A),
    cmd("cmd_submit_error_report", A, {settings, pool, text("description")}),
    cmd("cmd_check_for_updates", A),
    cmd("cmd_open_check_updates_window", A),
    cmd("cmd_open_about_window", A),
    cmd("cmd_open_preferences_window", A),
    cmd("cmd_get_client_prefs", A),
    cmd("cmd_set_ui_prefs", A, {record("patch", "struct UiPrefsPatch")}),
    cmd("cmd_set_compact_mode", A, {flag("compact")}),
    cmd("cmd_get_data_collection_status", A),
    cmd("cmd_is_privacy_accepted", A),
    cmd("cmd_accept_privacy", A),
    cmd("cmd_decline_privacy", A),
    cmd("cmd_get_timer_state", A, {timer}),
    cmd("cmd_keep_idle_time", A, {timer}),
    cmd("cmd_idle_window_ready", A, {timer}),
    cmd("cmd_resume_after_idle", A, {timer, optional_text("projectId")}),
    cmd("cmd_stop_after_idle", A, {timer}),
    cmd("start_worker_timer", A, {text("projectId"), timer, pool, settings}),
    cmd("stop_worker_timer", A, {timer}),
    cmd("break_worker_timer", A, {timer}),
    cmd("cmd_force_quit", A),
    cmd("cmd_stop_and_quit", A, {timer}),
    cmd("cmd_update_tray_status", A, {tray, flag("isRunning"), text("timeStr")}),
    cmd("cmd_download_and_install", A),
    cmd("cmd_autostart_enable", A),
    cmd("cmd_autostart_disable", A),
    cmd("cmd_autostart_is_enabled", A),
    cmd("cmd_get_online_status", A, {online}),
    cmd("cmd_get_pending_update", A, {pending_update}),
    cmd("cmd_get_preference", A, {pool, text("key")}),
    cmd("cmd_set_preference", A, {pool, text("key"), text("value")}),
    cmd("cmd_add_note", A, {pool, text("projectId"), text("content")}),
    cmd("cmd_list_session_notes", A, {pool, text("since")}),
    cmd("cmd_get_require_notes", A, {settings}),
    cmd("cmd_open_notes_window", A, {text("projectId")}),
    cmd("cmd_draws_own_titlebar", Runs::Sync),
    cmd("cmd_open_accessibility_settings", A),
    cmd("cmd_open_screen_recording_settings", A),
}};

std::string_view state_field(StateKind kind) {
  switch (kind) {
    case StateKind::Pool: return "pool";
    case StateKind::Timer: return "state";
    case StateKind::Settings: return "settings";
    case StateKind::ActiveSettingsOrg: return "activeSettingsOrgId";
    case StateKind::PendingUpdate: return "pendingUpdate";
    case StateKind::OnlineStatus: return "cache";
    case StateKind::Tray: return "trayState";
    case StateKind::SignIn: return "signIn";
  }
  return "";
}

// ---- Reply -------------------------------------------------------------------------------

Reply::Reply(std::function<void(Answer)> sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

void Reply::operator()(Answer answer) const {
  if (!state_) return;
  if (state_->done.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(answer));
}

bool Reply::answered() const { return state_ && state_->done.load(); }

// ---- table -------------------------------------------------------------------------------

Body answering(AnswerBody body) {
  return [body = std::move(body)](CommandCall call, const CommandEnv& env) {
    call.reply(body(call, env));
  };
}

CommandTable::CommandTable() {
  for (const auto& info : kCommands) bodies_.emplace(info.name, answering(&not_available));
  register_app_commands(*this);
}

bool CommandTable::set_body(std::string_view name, Body body) {
  const CommandInfo* info = find(name);
  if (!info || !body) return false;
  bodies_[info->name] = std::move(body);
  return true;
}

const CommandInfo* CommandTable::find(std::string_view name) const {
  for (const auto& info : kCommands) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

const Body* CommandTable::body(std::string_view name) const {
  auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : &it->second;
}

Answer not_available(const CommandCall& call, const CommandEnv&) {
  return reject(fmt::format("{} is not available in this build", call.name));
}

std::expected<std::shared_ptr<const AppServices>, Json> take_services(const CommandCall& call, const CommandEnv& env) {
  if (!env.app) return std::unexpected(not_available(call, env).error());
  return services(*env.app);
}

namespace {

bool is_managed(const shell::StateRegistry* states, StateKind kind) {
  if (!states) return false;
  switch (kind) {
    case StateKind::Pool: return states->is_managed<db::Pool>();
    case StateKind::Timer: return states->is_managed<timer::TimerHandle>();
    case StateKind::Settings: return states->is_managed<db::models::RuntimeSettings>();
    case StateKind::ActiveSettingsOrg: return states->is_managed<state::ActiveSettingsOrgId>();
    case StateKind::PendingUpdate: return states->is_managed<state::PendingUpdate>();
    case StateKind::OnlineStatus: return states->is_managed<state::OnlineStatusCache>();
    case StateKind::Tray: return states->is_managed<state::TrayState>();
    case StateKind::SignIn: return states->is_managed<auth::BrowserSignInState>();
  }
  return false;
}

// A body that throws still answers its call, and the failure stays inside the task. The
// parameters are taken first; a call that fails them never reaches the body.
void run_guarded(const CommandInfo& info, const Body& body, CommandCall call, const CommandEnv& env) {
  Reply reply = call.reply;
  if (auto checked = check_params(info, call, env); !checked) return reply(std::unexpected(std::move(checked.error())));
  try {
    body(std::move(call), env);
  } catch (const std::exception& e) {
    log::error("tembrel_lib::commands", "command body failed: {}", e.what());
    reply(reject(e.what()));
  } catch (...) {
    log::error("tembrel_lib::commands", "command body failed");
    reply(reject("command failed"));
  }
}

}  // namespace

bool dispatch_command(const CommandTable& table, const CommandEnv& env, CommandCall call) {
  const CommandInfo* info = table.find(call.name);
  if (!info) return false;
  const Body* body = table.body(info->name);
  if (info->runs == Runs::Sync || !env.spawn) {
    run_guarded(*info, *body, std::move(call), env);
    return true;
  }
  // The task owns copies of what it needs; the table and env outlive every call.
  env.spawn([info, body, call = std::move(call), env]() mutable { run_guarded(*info, *body, std::move(call), env); });
  return true;
}

// ---- parameters --------------------------------------------------------------------------

namespace {

std::string float_text(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e16) return fmt::format("{:.1f}", v);
  return fmt::format("{}", v);
}

Json bytes_payload(std::string_view key, std::string_view name) {
  return Json(fmt::format(
      "invalid args `{}` for command `{}`: command {} expected a value for key {} but the IPC call used a "
      "bytes payload",
      key, name, name, key));
}

Json missing_key(std::string_view key, std::string_view name) {
  return Json(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, name,
                          name, key));
}

Json wrong_type(std::string_view key, std::string_view name, const Json& found, std::string_view expected) {
  return Json(fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected {}", key, name,
                          unexpected_text(found), expected));
}

// The member `key`, or null when the arguments are no object or have no such member.
const Json* member(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::string unexpected_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string:
      return fmt::format("string {}", util::debug_string(value.get_ref<const std::string&>()));
    case Json::value_t::array:
    case Json::value_t::binary:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::discarded:
      break;
  }
  return "unit value";
}

std::expected<std::string, Json> take_text(const CommandCall& call, std::string_view key) {
  if (!call.args) return std::unexpected(bytes_payload(key, call.name));
  const Json* v = member(*call.args, key);
  if (!v) return std::unexpected(missing_key(key, call.name));
  if (!v->is_string()) return std::unexpected(wrong_type(key, call.name, *v, "a string"));
  return v->get<std::string>();
}

std::expected<bool, Json> take_bool(const CommandCall& call, std::string_view key) {
  if (!call.args) return std::unexpected(bytes_payload(key, call.name));
  const Json* v = member(*call.args, key);
  if (!v) return std::unexpected(missing_key(key, call.name));
  if (!v->is_boolean()) return std::unexpected(wrong_type(key, call.name, *v, "a boolean"));
  return v->get<bool>();
}

std::expected<std::optional<std::string>, Json> take_optional_text(const CommandCall& call,
                                                                   std::string_view key) {
  if (!call.args) return std::unexpected(bytes_payload(key, call.name));
  const Json* v = member(*call.args, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(wrong_type(key, call.name, *v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

std::expected<Json, Json> take_record(const CommandCall& call, std::string_view key, std::string_view expected) {
  if (!call.args) return std::unexpected(bytes_payload(key, call.name));
  const Json* v = member(*call.args, key);
  if (!v) return std::unexpected(missing_key(key, call.name));
  // A record also comes in its array form (members in their declared order).
  if (!v->is_object() && !v->is_array()) return std::unexpected(wrong_type(key, call.name, *v, expected));
  return *v;
}

std::expected<void, Json> check_params(const CommandInfo& info, const CommandCall& call, const CommandEnv& env) {
  for (std::size_t i = 0; i < info.param_count; ++i) {
    const Param& p = info.params[i];
    if (p.is_state) {
      if (!is_managed(env.states, p.state)) return reject(state_not_managed_text(state_field(p.state), call.name));
      continue;
    }
    switch (p.arg) {
      case ArgKind::Text: TEMBREL_TRY_VOID(take_text(call, p.key)); break;
      case ArgKind::Bool: TEMBREL_TRY_VOID(take_bool(call, p.key)); break;
      case ArgKind::OptionalText: TEMBREL_TRY_VOID(take_optional_text(call, p.key)); break;
      case ArgKind::Record: TEMBREL_TRY_VOID(take_record(call, p.key, p.record)); break;
    }
  }
  return {};
}

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
      field, command);
}

}  // namespace tembrel::app::commands
