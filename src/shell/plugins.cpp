#include "shell/plugins.hpp"

#include <mutex>
#include <optional>

#include "platform/single_instance.hpp"
#include "shell/app_context.hpp"
#include "shell/app_core.hpp"
#include "shell/app_handle.hpp"
#include "shell/log_targets.hpp"
#include "util/log.hpp"
#include "util/result.hpp"

namespace tembrel::shell {

namespace {

class ServicePlugin final : public Plugin {
 public:
  using Install = std::function<ShellResult<PluginStart>(const AppHandle&)>;
  ServicePlugin(std::string name, Install install) : name_(std::move(name)), install_(std::move(install)) {}
  std::string_view name() const override { return name_; }
  ShellResult<PluginStart> start(const AppHandle& app) override { return install_(app); }

 private:
  std::string name_;
  Install install_;
};

class NoUpdater final : public Updater {
 public:
  ShellResult<std::optional<UpdateInfo>> check() override { return shell_error("the updater is not available in this build"); }
  ShellResult<std::vector<std::uint8_t>> download(const UpdateInfo&, Progress) override {
    return shell_error("the updater is not available in this build");
  }
  ShellResult<void> install(const UpdateInfo&, const std::vector<std::uint8_t>&) override {
    return shell_error("the updater is not available in this build");
  }
};

// Where second starts go: the application once it is built. One that comes while the first
// instance is still being built waits here and goes on once the application is there.
class SecondStartTarget {
 public:
  explicit SecondStartTarget(plugins::SecondInstanceHandler handler) : handler_(std::move(handler)) {}

  void deliver(platform::SecondStart start) {
    std::shared_ptr<detail::AppCore> core;
    {
      std::lock_guard lock(mu_);
      if (!attached_) {
        waiting_ = std::move(start);
        return;
      }
      core = core_.lock();
    }
    post(core, std::move(start));
  }

  void attach(const std::shared_ptr<detail::AppCore>& core) {
    std::optional<platform::SecondStart> waiting;
    {
      std::lock_guard lock(mu_);
      core_ = core;
      attached_ = true;
      waiting.swap(waiting_);
    }
    if (waiting) post(core, std::move(*waiting));
  }

 private:
  void post(const std::shared_ptr<detail::AppCore>& core, platform::SecondStart start) {
    if (!core || !handler_) return;
    core->post_to_main([core, handler = handler_, start = std::move(start)] { handler(AppHandle(core), start.args, start.cwd); });
  }

  plugins::SecondInstanceHandler handler_;
  std::mutex mu_;
  bool attached_ = false;
  std::weak_ptr<detail::AppCore> core_;
  std::optional<platform::SecondStart> waiting_;
};

class SingleInstancePlugin final : public Plugin {
 public:
  SingleInstancePlugin(plugins::SecondInstanceHandler handler, std::vector<std::string> args,
                       std::optional<std::string> runtime_dir)
      : target_(std::make_shared<SecondStartTarget>(std::move(handler))),
        args_(std::move(args)),
        runtime_dir_(std::move(runtime_dir)) {}
  std::string_view name() const override { return "single-instance"; }

  // A second start needs nothing of the window system (its toolkit, the accessibility bridge, the
  // web engine): it hands over before any of that starts.
  ShellResult<PluginStart> before_window_system(const AppContext& context) override { return acquire(context.identifier); }

  ShellResult<PluginStart> start(const AppHandle& app) override {
    if (!acquired_) {
      if (acquire(app.context().identifier) == PluginStart::EndProcess) return PluginStart::EndProcess;
    }
    target_->attach(app.core());
    return PluginStart::Continue;
  }

 private:
  PluginStart acquire(std::string_view identifier) {
    acquired_ = true;
    auto on_second = [target = target_](platform::SecondStart start) { target->deliver(std::move(start)); };
    auto r = platform::SingleInstance::acquire(identifier, args_, on_second, runtime_dir_);
    if (!r) {
      // Without the single-instance channel the start goes on; the data-store lock still keeps
      // a second process from running.
      log::warn(kLogTarget, "single instance unavailable: {}", r.error());
      return PluginStart::Continue;
    }
    if (r->handed_over) return PluginStart::EndProcess;
    instance_ = std::move(r->instance);
    return PluginStart::Continue;
  }

  std::shared_ptr<SecondStartTarget> target_;
  std::vector<std::string> args_;
  std::optional<std::string> runtime_dir_;
  bool acquired_ = false;
  std::unique_ptr<platform::SingleInstance> instance_;
};

}  // namespace

namespace plugins {

std::unique_ptr<Plugin> autostart(std::shared_ptr<Autostart> service) {
  return std::make_unique<ServicePlugin>("autostart", [service](const AppHandle& app) -> ShellResult<PluginStart> {
    app.core()->autostart = service ? service : app.core()->backend().default_autostart();
    return PluginStart::Continue;
  });
}

std::unique_ptr<Plugin> single_instance(SecondInstanceHandler on_second_instance, std::vector<std::string> args,
                                        std::optional<std::string> runtime_dir) {
  return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance), std::move(args), std::move(runtime_dir));
}

std::unique_ptr<Plugin> notifications(std::shared_ptr<Notifier> service) {
  return std::make_unique<ServicePlugin>("notification", [service](const AppHandle& app) -> ShellResult<PluginStart> {
    app.core()->notifier = service ? service : app.core()->backend().default_notifier();
    return PluginStart::Continue;
  });
}

std::unique_ptr<Plugin> logging(std::function<ShellResult<void>(const AppHandle&)> install) {
  return std::make_unique<ServicePlugin>("log", [install](const AppHandle& app) -> ShellResult<PluginStart> {
    if (install) {
      TEMBREL_TRY_VOID(install(app));
    }
    return PluginStart::Continue;
  });
}

std::unique_ptr<Plugin> updater(std::shared_ptr<Updater> service) {
  return std::make_unique<ServicePlugin>("updater", [service](const AppHandle& app) -> ShellResult<PluginStart> {
    app.core()->updater = service ? service : std::make_shared<NoUpdater>();
    return PluginStart::Continue;
  });
}

std::unique_ptr<Plugin> url_opener(std::shared_ptr<UrlOpener> service) {
  return std::make_unique<ServicePlugin>("opener", [service](const AppHandle& app) -> ShellResult<PluginStart> {
    app.core()->url_opener = service ? service : app.core()->backend().default_url_opener();
    return PluginStart::Continue;
  });
}

}  // namespace plugins
}  // namespace tembrel::shell
