#pragma once
// The one entry point of the interface's commands. Every call a window makes of an application
// command arrives here with its name, its JSON arguments and a way to answer, and is looked up in
// the command table: each subsystem declares its own commands in a table of its own, each command
// once (app/commands/entry.hpp), and the program's table is all of them.
#include <array>
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

enum class ArgKind { Text, Bool, OptionalText, Record };

// One parameter of a command as its table declares it: a JSON argument (by key) or a managed
// state (by the field name its rejection text uses).
struct Param {
  bool is_state = false;
  std::string_view key;      // the argument's key, or the state's field name
  ArgKind arg = ArgKind::Text;
  std::string_view record;   // for Record: the record's type name
};

inline constexpr std::size_t kMaxParams = 4;

// A command's name, how it runs, its parameters in the order they are taken, and the type of its
// answer as the interface reads it (TypeScript).
struct CommandInfo {
  std::string_view name;
  Runs runs = Runs::Async;
  std::string_view answer;
  std::array<Param, kMaxParams> params{};
  std::size_t param_count = 0;
};

// Runs a call: takes the declared parameters in their order (the first that cannot be taken
// answers the call with its rejection, and the body never runs), then the body. It answers
// through call.reply, now or later, exactly once.
using Body = std::function<void(CommandCall call, const CommandEnv& env)>;

// One entry of a command table; made by command() (app/commands/entry.hpp) from one declaration.
struct Command {
  CommandInfo info;
  Body body;
};

// The commands a program answers. Each subsystem declares its own entries; the program's table
// is all of them.
class CommandTable {
 public:
  CommandTable() = default;
  explicit CommandTable(std::vector<Command> commands) : commands_(std::move(commands)) {}
  // The command of exactly that name, or null.
  const Command* find(std::string_view name) const;
  const std::vector<Command>& commands() const { return commands_; }

 private:
  std::vector<Command> commands_;
};

// Runs the named command; false when the table has no such name (the shell then rejects the
// call as not found). Synchronous commands are answered before it returns; a call whose
// parameters cannot be taken is rejected without running its body.
bool dispatch_command(const CommandTable& table, const CommandEnv& env, CommandCall call);

// The answer of a body that needs what this call lacks (the application, in a table test).
Answer not_available(const CommandCall& call, const CommandEnv& env);

// Null for a success, the error's text as the rejection for a failure.
Answer null_or_reject(const std::expected<void, std::string>& done);

// ---- taking parameters -------------------------------------------------------------------
// What the declared parameters of entry.hpp take a call's arguments with.

std::expected<std::string, Json> take_text(const CommandCall& call, std::string_view key);
std::expected<bool, Json> take_bool(const CommandCall& call, std::string_view key);
std::expected<std::optional<std::string>, Json> take_optional_text(const CommandCall& call,
                                                                   std::string_view key);
// A record argument: a JSON object (or the record's array form), handed on whole for its body
// to read. `record` is the record's type name ("UiPrefsPatch"; the wrong-type text says
// "struct UiPrefsPatch").
std::expected<Json, Json> take_record(const CommandCall& call, std::string_view key, std::string_view record);

// serde-style text of what a value is: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected_text(const Json& value);

std::string state_not_managed_text(std::string_view field, std::string_view command);

// The application's services (folders, clock) for a body that reads them. A call without the
// application (a table test) is refused as not available instead of reaching the user's folders.
std::expected<std::shared_ptr<const AppServices>, Json> take_services(const CommandCall& call, const CommandEnv& env);

}  // namespace tembrel::app::commands

namespace tembrel::app::commands {

// The window shell's command handler over `table`: each call becomes a CommandCall answered
// through the invocation's responder; `env` is completed per call with the application handle
// and its state registry.
shell::CommandHandler make_command_handler(std::shared_ptr<const CommandTable> table, CommandEnv env);

// The table the program installs: every subsystem's commands.
std::shared_ptr<CommandTable> program_command_table();

}  // namespace tembrel::app::commands
