#include "shell/builder.hpp"

#include <fmt/format.h>

#include "shell/app_core.hpp"
#include "shell/log_targets.hpp"
#include "platform/self_exec.hpp"
#include "util/log.hpp"

namespace tembrel::shell {

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

AppHandle App::handle() const { return AppHandle(core_); }

std::expected<int, ShellError> App::run() {
  if (!core_ || core_->ended_early) return 0;
  AppHandle app(core_);
  auto setup = core_->setup;
  int code = core_->backend().run([core = core_, app, setup] {
    if (!setup) return;
    std::expected<void, std::string> r;
    try {
      r = setup(app);
    } catch (const std::exception& e) {
      r = std::unexpected(std::string(e.what()));
    }
    if (!r) core->fatal("Failed to setup app: " + r.error());
  });
  if (auto fatal = core_->fatal_message()) return std::unexpected(ShellError{*fatal});
  if (core_->restart_requested()) {
    if (auto r = platform::restart_self(); !r)
      log::error(kLogTarget, "could not start the program anew: {}", r.error());
  }
  return code;
}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::setup(SetupFn setup) {
  setup_ = std::move(setup);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  window_handler_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::on_system_quit(SystemQuitHandler handler) {
  system_quit_handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::blocking_work(BlockingWork run) {
  blocking_work_ = std::move(run);
  return *this;
}

std::expected<App, ShellError> AppBuilder::build(AppContext context, const BackendFactory& make_backend) {
  for (auto& p : plugins_) {
    auto decided = p->before_window_system(context);
    if (!decided) return shell_error(fmt::format("plug-in {} failed to start: {}", p->name(), decided.error().message));
    if (*decided == PluginStart::EndProcess) return App(nullptr);
  }
  if (!make_backend) return shell_error("no window shell backend");
  auto backend = make_backend();
  if (!backend) return shell_error(backend.error());
  return build(std::move(context), std::move(*backend));
}

std::expected<App, ShellError> AppBuilder::build(AppContext context, std::unique_ptr<Backend> backend) {
  if (!backend) return shell_error("no window shell backend");
  auto core = std::make_shared<detail::AppCore>(std::move(context), std::move(backend));
  core->backend().attach(core.get(), &core->context());
  core->window_handler = std::move(window_handler_);
  core->command_handler = std::move(command_handler_);
  core->system_quit_handler = std::move(system_quit_handler_);
  core->blocking_work = std::move(blocking_work_);
  core->setup = std::move(setup_);
  AppHandle app(core);
  for (auto& p : plugins_) {
    auto started = p->start(app);
    if (!started) return shell_error(fmt::format("plug-in {} failed to start: {}", p->name(), started.error().message));
    if (*started == PluginStart::EndProcess) {
      core->ended_early = true;
      return App(core);
    }
  }
  core->plugins = std::move(plugins_);
  for (const auto& w : core->context().windows) {
    if (auto r = core->backend().create_window(w); !r)
      return shell_error(fmt::format("window {} cannot be built: {}", w.label, r.error().message));
  }
  return App(core);
}

}  // namespace tembrel::shell
