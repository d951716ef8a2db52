#include "shell/plugins.hpp"

#include "platform/single_instance.hpp"
#include "shell/app_core.hpp"
#include "shell/app_handle.hpp"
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

class SingleInstancePlugin final : public Plugin {
 public:
  SingleInstancePlugin(plugins::SecondInstanceHandler handler, std::vector<std::string> args,
                       std::optional<std::string> runtime_dir)
      : handler_(std::move(handler)), args_(std::move(args)), runtime_dir_(std::move(runtime_dir)) {}
  std::string_view name() const override { return "single-instance"; }

  ShellResult<PluginStart> start(const AppHandle& app) override {
    std::weak_ptr<detail::AppCore> weak = app.core();
    auto handler = handler_;
    auto on_second = [weak, handler](platform::SecondStart start) {
      auto core = weak.lock();
      if (!core || !handler) return;
      core->post_to_main([core, handler, start = std::move(start)] { handler(AppHandle(core), start.args, start.cwd); });
    };
    auto r = platform::SingleInstance::acquire(app.context().identifier, args_, on_second, runtime_dir_);
    if (!r) {
      // Without the single-instance channel the start goes on; the data-store lock still keeps
      // a second process from running.
      log::warn("shell", "single instance unavailable: {}", r.error());
      return PluginStart::Continue;
    }
    if (r->handed_over) return PluginStart::EndProcess;
    instance_ = std::move(r->instance);
    return PluginStart::Continue;
  }

 private:
  plugins::SecondInstanceHandler handler_;
  std::vector<std::string> args_;
  std::optional<std::string> runtime_dir_;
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
