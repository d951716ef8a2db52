#include "app/commands/dispatcher.hpp"

#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "util/log.hpp"
#include "util/value_format.hpp"

namespace tembrel::app::commands {

const std::array<CommandInfo, kCommandCount> kCommands = {{
    {"cmd_sign_in_with_browser", Runs::Async},
    {"cmd_cancel_browser_sign_in", Runs::Sync},
    {"cmd_sign_up_url", Runs::Sync},
    {"cmd_logout", Runs::Async},
    {"cmd_get_current_user", Runs::Async},
    {"cmd_refresh_user", Runs::Async},
    {"cmd_get_projects", Runs::Async},
    {"cmd_refresh_projects", Runs::Async},
    {"cmd_apply_project_settings", Runs::Async},
    {"cmd_refresh_settings", Runs::Async},
    {"cmd_get_today_secs", Runs::Async},
    {"cmd_get_today_secs_by_project", Runs::Async},
    {"cmd_open_report_window", Runs::Async},
    {"cmd_submit_error_report", Runs::Async},
    {"cmd_check_for_updates", Runs::Async},
    {"cmd_open_check_updates_window", Runs::Async},
    {"cmd_open_about_window", Runs::Async},
    {"cmd_open_preferences_window", Runs::Async},
    {"cmd_get_client_prefs", Runs::Async},
    {"cmd_set_ui_prefs", Runs::Async},
    {"cmd_set_compact_mode", Runs::Async},
    {"cmd_get_data_collection_status", Runs::Async},
    {"cmd_is_privacy_accepted", Runs::Async},
    {"cmd_accept_privacy", Runs::Async},
    {"cmd_decline_privacy", Runs::Async},
    {"cmd_get_timer_state", Runs::Async},
    {"cmd_keep_idle_time", Runs::Async},
    {"cmd_idle_window_ready", Runs::Async},
    {"cmd_resume_after_idle", Runs::Async},
    {"cmd_stop_after_idle", Runs::Async},
    {"start_worker_timer", Runs::Async},
    {"stop_worker_timer", Runs::Async},
    {"break_worker_timer", Runs::Async},
    {"cmd_force_quit", Runs::Async},
    {"cmd_stop_and_quit", Runs::Async},
    {"cmd_update_tray_status", Runs::Async},
    {"cmd_download_and_install", Runs::Async},
    {"cmd_autostart_enable", Runs::Async},
    {"cmd_autostart_disable", Runs::Async},
    {"cmd_autostart_is_enabled", Runs::Async},
    {"cmd_get_online_status", Runs::Async},
    {"cmd_get_pending_update", Runs::Async},
    {"cmd_get_preference", Runs::Async},
    {"cmd_set_preference", Runs::Async},
    {"cmd_add_note", Runs::Async},
    {"cmd_list_session_notes", Runs::Async},
    {"cmd_get_require_notes", Runs::Async},
    {"cmd_open_notes_window", Runs::Async},
    {"cmd_draws_own_titlebar", Runs::Sync},
    {"cmd_open_accessibility_settings", Runs::Async},
    {"cmd_open_screen_recording_settings", Runs::Async},
}};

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

namespace {

// A body that throws still answers its call, and the failure stays inside the task.
void run_guarded(const Body& body, CommandCall call, const CommandEnv& env) {
  Reply reply = call.reply;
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
    run_guarded(*body, std::move(call), env);
    return true;
  }
  // The task owns copies of what it needs; the table and env outlive every call.
  env.spawn([body, call = std::move(call), env]() mutable { run_guarded(*body, std::move(call), env); });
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
  if (!v->is_object()) return std::unexpected(wrong_type(key, call.name, *v, expected));
  return *v;
}

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
      field, command);
}

}  // namespace tembrel::app::commands
