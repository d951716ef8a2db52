#include "app/run.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/app_services.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/log_targets.hpp"
#include "app/process_state.hpp"
#include "app/program_logging.hpp"
#include "app/setup.hpp"
#include "app/tray.hpp"
#include "app/update_checks.hpp"
#include "app/update_feed.hpp"
#include "app/window_events.hpp"
#include "app/windows.hpp"
#include "crash/fatal_signal.hpp"
#include "crash/panic.hpp"
#include "db/profile_auth.hpp"
#include "manifest/app_context.hpp"
#include "platform/data_protection.hpp"
#include "platform/durable_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/folders.hpp"
#include "shell/builder.hpp"
#include "shell/plugins.hpp"
#include "tembrel/build_config.hpp"
#include "util/log.hpp"
#include "util/runtime/named_thread.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::app {
namespace {

// Ends the process at once: no destructors run while tasks and threads still work.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// The services without their task runner, which needs the runtime.
std::shared_ptr<AppServices> program_services() {
  auto s = std::make_shared<AppServices>();
  s->folders = platform::make_xdg_folders();
  s->clock = util::system_clock();
  s->token_store = std::make_shared<db::ProfileAuthStore>();
  return s;
}

// Starts work detached on the runtime's blocking pool.
std::function<void(std::string, std::function<void()>)> spawn_on(util::runtime::Runtime& rt) {
  return [&rt](std::string name, std::function<void()> work) {
    util::runtime::spawn_detached(
        rt.executor(),
        [](std::function<void()> w) -> util::runtime::Task<void> { co_await util::runtime::run_blocking(w); }(
            std::move(work)),
        std::move(name));
  };
}

// 8 MiB, reserved rather than committed, whatever stack the process limit would give a thread.
constexpr std::size_t kContextThreadStack = 8'388'608;

shell::AppContext build_context_on_its_own_thread() {
  std::optional<shell::AppContext> context;
  const auto failed = util::runtime::run_on_thread_with_stack(kContextThreadStack, "app-context", [&] {
    try {
      context = manifest::build_app_context();
    } catch (...) {
      std::fputs("the application context panicked while it was being created\n", stderr);
      end_process(crash::kExitPanic);
    }
  });
  if (failed)
    throw std::runtime_error(
        fmt::format("unable to create thread with 8MiB stack: {}", platform::os_error_text(failed.value())));
  return std::move(*context);
}

}  // namespace

void run(const BackendFactory& make_backend, std::shared_ptr<crash::Client>& crash_reports) {
  std::signal(SIGPIPE, SIG_IGN);
  // What the plug-ins before logging have to say (a single-instance channel that failed) waits
  // for the log file.
  log::hold_early_records();
  auto services = program_services();
  auto client = crash::start_crash_reporting(services->clock);
  if (!client) throw std::runtime_error(fmt::format("crash reporting could not start: {}", client.error().message));
  crash_reports = *client;
  // A fatal signal leaves a crash record in the data folder, which the next start sends once it
  // has judged the folder its own (setup). Installed before the window shell starts the script
  // engine, which puts its own handler in front and hands this one every fault that is not the
  // engine's.
  if (auto data = services->folders->app_data_dir()) {
    if (auto armed = crash::install_fatal_signal_handler(*data, build::kVersion); !armed)
      log::warn(kProgramTarget, "[startup] fatal signals will not be reported: {}", armed.error().message);
  }
  // The cells the program's parts share for as long as it runs.
  services->state = std::make_shared<ProcessState>(crash_reports);

  shell::AppBuilder builder;
  builder.plugin(shell::plugins::autostart())
      .plugin(shell::plugins::single_instance(
          [](const shell::AppHandle& app, const std::vector<std::string>&, const std::string&) {
            show_start_window_and_relabel(app);
          }))
      .plugin(shell::plugins::notifications())
      .plugin(program_logging_plugin(services))
      .plugin(feed_updater_plugin())
      .plugin(shell::plugins::url_opener());

  SetupDeps deps;
  deps.services = services;
  deps.locker = platform::make_flock_file_locker();
  deps.data_protection = platform::make_secret_service_protection();
  deps.exit_process = [](int code) { end_process(code); };
  deps.threads = std::make_shared<util::runtime::OwnedThreads>();
  auto* runtime = new util::runtime::Runtime();  // lives until the process ends
  services->spawn = spawn_on(*runtime);
  services->state->focus_update_check->set([](const shell::AppHandle& app) { check_updates_on_focus(app); });
  deps.tasks = default_startup_tasks();
  deps.runtime = runtime;
  builder.setup([deps](const shell::AppHandle& app) { return setup_app(app, deps); });
  builder.on_window_event(&handle_window_event);
  builder.on_system_quit(&handle_system_quit);
  builder.blocking_work([services](std::function<void()> work) { services->spawn("updater_check", std::move(work)); });

  commands::CommandEnv env;
  env.spawn = [services](std::function<void()> task) { services->spawn("command", std::move(task)); };
  env.web_base_url = build::kWebBaseUrl;
  builder.invoke_handler(commands::make_command_handler(commands::program_command_table(), env));

  auto context = build_context_on_its_own_thread();
  // The window system starts only once the single-instance plug-in has let this process go on.
  auto app = builder.build(std::move(context), make_backend);
  if (!app) throw std::runtime_error(fmt::format("error while running tembrel application: {}", app.error().text()));
  auto code = app->run();
  if (!code) throw std::runtime_error(code.error().text());
  end_process(*code);
}

int run_program(const BackendFactory& make_backend) {
  // The crash-report client run() starts, for a failure that escapes run() itself.
  std::shared_ptr<crash::Client> crash_reports;
  return crash::run_main([&] { run(make_backend, crash_reports); }, crash_reports);
}

}  // namespace tembrel::app
