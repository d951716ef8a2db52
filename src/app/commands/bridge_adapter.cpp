#include <variant>

#include "app/commands/dispatcher.hpp"
#include "shell/app_handle.hpp"

namespace tembrel::app::commands {

shell::CommandHandler make_command_handler(std::shared_ptr<const CommandTable> table, CommandEnv env) {
  return [table = std::move(table), env = std::move(env)](const shell::AppHandle& app, shell::Invocation& inv) {
    CommandEnv call_env = env;
    call_env.app = std::make_shared<const shell::AppHandle>(app);
    call_env.states = &app.state();
    if (!call_env.exit) call_env.exit = [app](int code) { app.exit(code); };
    CommandCall call;
    call.name = inv.command;
    call.window = inv.window_label;
    if (const auto* json = std::get_if<shell::JsonValue>(&inv.args)) {
      call.args = *json;
    } else {
      call.args = std::nullopt;
    }
    call.reply = Reply([responder = inv.responder](Answer answer) {
      if (answer) {
        responder.resolve(std::move(*answer));
      } else {
        responder.reject(std::move(answer.error()));
      }
    });
    return dispatch_command(*table, call_env, std::move(call));
  };
}

}  // namespace tembrel::app::commands
