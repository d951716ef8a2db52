#pragma once
// Building and running the application: plug-ins, the setup step, the window-event handler and
// the command handler are registered in order, then the shell is built from the context and run.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/backend.hpp"
#include "shell/bridge.hpp"
#include "shell/plugins.hpp"

namespace tembrel::shell {

using SetupFn = std::function<std::expected<void, std::string>(const AppHandle&)>;
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;
// The session's end (see BackendEvents::on_system_quit). Without a handler the loop ends with 0.
using BlockingWork = std::function<void(std::function<void()> work)>;
using SystemQuitHandler = std::function<void(const AppHandle&, bool display_lost)>;
// Starts the window system (the toolkit, its accessibility bridge, the web engine) and answers its
// backend, or why it cannot.
using BackendFactory = std::function<std::expected<std::unique_ptr<Backend>, std::string>()>;

class App {
 public:
  // A null core: a start that ended before the application was built (run() answers 0).
  App(std::shared_ptr<detail::AppCore> core);
  AppHandle handle() const;
  // Runs the event loop: the setup step first, then events until an exit is requested.
  // The value is the requested exit code (0 at once when a plug-in ended the start). The error is
  // a setup failure ("Failed to setup app: <text>"), to be treated as fatal (exit code 101).
  std::expected<int, ShellError> run();

 private:
  std::shared_ptr<detail::AppCore> core_;
};

class AppBuilder {
 public:
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& setup(SetupFn setup);
  AppBuilder& on_window_event(WindowEventHandler handler);
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& on_system_quit(SystemQuitHandler handler);
  // Where the shell runs calls that wait (an update check on the network): the program's blocking
  // pool. Without one such calls are refused.
  AppBuilder& blocking_work(BlockingWork run);

  // Starts the plug-ins in registration order and creates the configured windows. Fails when a
  // plug-in fails to start or a configured window cannot be built.
  std::expected<App, ShellError> build(AppContext context, std::unique_ptr<Backend> backend);
  // As above, with the plug-ins' before_window_system() run first: when one ends the process, the
  // window system is never started and the App runs to 0 at once. A backend that cannot be made
  // fails the build with the factory's text.
  std::expected<App, ShellError> build(AppContext context, const BackendFactory& make_backend);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupFn setup_;
  WindowEventHandler window_handler_;
  CommandHandler command_handler_;
  SystemQuitHandler system_quit_handler_;
  BlockingWork blocking_work_;
};

// The shell's not-allowed error for a refused call of one of its own operations.
std::string not_allowed_text(std::string_view operation);

}  // namespace tembrel::shell
