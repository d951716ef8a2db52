#pragma once
// The one entry point of the interface's commands. Every call a window makes of an application
// command arrives here with its name, its JSON arguments and a way to answer; the 51 names are
// fixed in one table, and each subsystem plugs the bodies of its own commands into that table
// through its own registration function, so nobody edits the dispatch itself.
#include <array>
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/bridge.hpp"
#include "shell/state_registry.hpp"
#include "shell/types.hpp"

namespace tembrel::shell {
class AppHandle;
}
namespace tembrel::app {
struct AppServices;
}

namespace tembrel::app::commands {

using Json = shell::JsonValue;
// A success value, or the rejection value (a JSON string, or a {"reason","message"} object).
using Answer = std::expected<Json, Json>;

inline std::unexpected<Json> reject(std::string text) { return std::unexpected(Json(std::move(text))); }

// Answers one call exactly once; later answers (and answers of copies) are dropped.
class Reply {
 public:
  Reply() = default;
  explicit Reply(std::function<void(Answer)> sink);
  void operator()(Answer answer) const;
  bool answered() const;

 private:
  struct State {
    std::atomic<bool> done{false};
    std::function<void(Answer)> sink;
  };
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  // The arguments; empty when the call carried raw bytes instead of JSON.
  std::optional<Json> args = Json::object();
  std::string window;  // label of the calling window
  Reply reply;
};

// What bodies get besides the call.
struct CommandEnv {
  std::shared_ptr<const shell::AppHandle> app;  // null only in tests that need no window
  const shell::StateRegistry* states = nullptr;
  // Starts a detached task; the task may wait (for the database, the timer inbox, a window).
  std::function<void(std::function<void()>)> spawn;
  // Web-site base address of this build (no trailing slash).
  std::string web_base_url;
  // Requests the application's exit with a code.
  std::function<void(int)> exit;
};

enum class Runs { Sync, Async };

// The managed state a command takes; each has the parameter name its rejection text uses.
enum class StateKind { Pool, Timer, Settings, ActiveSettingsOrg, PendingUpdate, OnlineStatus, Tray, SignIn };
// "pool", "state", "settings", "activeSettingsOrgId", "pendingUpdate", "cache", "trayState", "signIn".
std::string_view state_field(StateKind kind);

enum class ArgKind { Text, Bool, OptionalText, Record };

// One parameter of a command: a JSON argument (by key) or a managed state.
struct Param {
  bool is_state = false;
  std::string_view key;          // the argument's key
  ArgKind arg = ArgKind::Text;
  std::string_view record;       // for Record: how the wrong-type text names it
  StateKind state = StateKind::Pool;
};
constexpr Param text(std::string_view key) { return {false, key, ArgKind::Text, {}, {}}; }
constexpr Param flag(std::string_view key) { return {false, key, ArgKind::Bool, {}, {}}; }
constexpr Param optional_text(std::string_view key) { return {false, key, ArgKind::OptionalText, {}, {}}; }
constexpr Param record(std::string_view key, std::string_view expected) {
  return {false, key, ArgKind::Record, expected, {}};
}
constexpr Param state(StateKind kind) { return {true, {}, ArgKind::Text, {}, kind}; }

inline constexpr std::size_t kMaxParams = 4;

// A command's name, how it runs, and its parameters in the order they are taken. The dispatcher
// takes them all before the body runs, so a malformed call gets the same rejection whether its
// body is built or not.
struct CommandInfo {
  std::string_view name;
  Runs runs;
  std::array<Param, kMaxParams> params{};
  std::size_t param_count = 0;
};

inline constexpr std::size_t kCommandCount = 51;
extern const std::array<CommandInfo, kCommandCount> kCommands;

// A body answers through call.reply, now or later, exactly once.
using Body = std::function<void(CommandCall call, const CommandEnv& env)>;
// A body that yields its answer; the usual kind.
using AnswerBody = std::function<Answer(const CommandCall& call, const CommandEnv& env)>;
Body answering(AnswerBody body);

class CommandTable {
 public:
  CommandTable();
  // Installs the body of one of the 51 commands; false (nothing installed) for any other name.
  bool set_body(std::string_view name, Body body);
  bool set_body(std::string_view name, AnswerBody body) { return set_body(name, answering(std::move(body))); }
  const CommandInfo* find(std::string_view name) const;
  const Body* body(std::string_view name) const;

 private:
  std::unordered_map<std::string_view, Body> bodies_;
};

// Takes the parameters of `info` from the call in their order: the first that cannot be taken
// (missing key, wrong type, state not registered) gives the rejection.
std::expected<void, Json> check_params(const CommandInfo& info, const CommandCall& call, const CommandEnv& env);

// Runs the named command; false when the name is none of the 51 (the shell then rejects the
// call as not found). Synchronous commands are answered before it returns; a call whose
// parameters cannot be taken is rejected without running its body.
bool dispatch_command(const CommandTable& table, const CommandEnv& env, CommandCall call);

// The body every command has until its subsystem installs its own.
Answer not_available(const CommandCall& call, const CommandEnv& env);

// ---- taking parameters -------------------------------------------------------------------

std::expected<std::string, Json> take_text(const CommandCall& call, std::string_view key);
std::expected<bool, Json> take_bool(const CommandCall& call, std::string_view key);
std::expected<std::optional<std::string>, Json> take_optional_text(const CommandCall& call,
                                                                   std::string_view key);
// A record argument: a JSON object (or the record's array form), handed on whole for its body
// to read. `expected` names the record the way the wrong-type text names it ("struct UiPrefsPatch").
std::expected<Json, Json> take_record(const CommandCall& call, std::string_view key, std::string_view expected);

// serde-style text of what a value is: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected_text(const Json& value);

std::string state_not_managed_text(std::string_view field, std::string_view command);

template <class T>
std::expected<std::shared_ptr<T>, Json> take_state(const CommandCall& call, const CommandEnv& env,
                                                   std::string_view field) {
  std::shared_ptr<T> found = env.states ? env.states->template try_state<T>() : nullptr;
  if (!found) return reject(state_not_managed_text(field, call.name));
  return found;
}

// The application's services (folders, clock) for a body that reads them. A call without the
// application (a table test) is refused as not available instead of reaching the user's folders.
std::expected<std::shared_ptr<const AppServices>, Json> take_services(const CommandCall& call, const CommandEnv& env);

// Installs the bodies this module answers itself (the three synchronous commands and the ones
// whose work is the shell's own).
void register_app_commands(CommandTable& table);

}  // namespace tembrel::app::commands

namespace tembrel::app::commands {

// The window shell's command handler over `table`: each call becomes a CommandCall answered
// through the invocation's responder; `env` is completed per call with the application handle
// and its state registry.
shell::CommandHandler make_command_handler(std::shared_ptr<const CommandTable> table, CommandEnv env);

// The table the program installs: this module's bodies and every subsystem's that has landed.
std::shared_ptr<CommandTable> program_command_table();

}  // namespace tembrel::app::commands
