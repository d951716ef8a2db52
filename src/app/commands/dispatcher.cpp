#include "app/commands/dispatcher.hpp"

#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "app/app_services.hpp"
#include "app/log_targets.hpp"
#include "util/log.hpp"
#include "util/value_format.hpp"

namespace tembrel::app::commands {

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

const Command* CommandTable::find(std::string_view name) const {
  for (const auto& c : commands_) {
    if (c.info.name == name) return &c;
  }
  return nullptr;
}

Answer not_available(const CommandCall& call, const CommandEnv&) {
  return reject(fmt::format("{} is not available in this build", call.name));
}

Answer null_or_reject(const std::expected<void, std::string>& done) {
  if (!done) return reject(done.error());
  return Json(nullptr);
}

std::expected<std::shared_ptr<const AppServices>, Json> take_services(const CommandCall& call, const CommandEnv& env) {
  if (!env.app) return std::unexpected(not_available(call, env).error());
  return services(*env.app);
}

namespace {

// A body that throws still answers its call, and the failure stays inside the task.
void run_guarded(const Command& command, CommandCall call, const CommandEnv& env) {
  Reply reply = call.reply;
  try {
    command.body(std::move(call), env);
  } catch (const std::exception& e) {
    log::error(kCommandBodyTarget, "command body failed: {}", e.what());
    reply(reject(e.what()));
  } catch (...) {
    log::error(kCommandBodyTarget, "command body failed");
    reply(reject("command failed"));
  }
}

}  // namespace

bool dispatch_command(const CommandTable& table, const CommandEnv& env, CommandCall call) {
  const Command* command = table.find(call.name);
  if (!command) return false;
  if (command->info.runs == Runs::Sync || !env.spawn) {
    run_guarded(*command, std::move(call), env);
    return true;
  }
  // The task owns copies of what it needs; the table and env outlive every call.
  env.spawn([command, call = std::move(call), env]() mutable { run_guarded(*command, std::move(call), env); });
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

std::expected<Json, Json> take_record(const CommandCall& call, std::string_view key, std::string_view record) {
  if (!call.args) return std::unexpected(bytes_payload(key, call.name));
  const Json* v = member(*call.args, key);
  if (!v) return std::unexpected(missing_key(key, call.name));
  // A record also comes in its array form (members in their declared order).
  if (!v->is_object() && !v->is_array())
    return std::unexpected(wrong_type(key, call.name, *v, fmt::format("struct {}", record)));
  return *v;
}

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
      field, command);
}

}  // namespace tembrel::app::commands
