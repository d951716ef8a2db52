#include "app/app_services.hpp"

#include <exception>
#include <thread>

#include "util/log.hpp"

namespace tembrel::app {
namespace {

void run_logged(const std::string& name, const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    log::error("tembrel_lib", "task {} failed: {}", name, e.what());
  } catch (...) {
    log::error("tembrel_lib", "task {} failed", name);
  }
}

std::shared_ptr<const AppServices> fallback() {
  static const auto s = [] {
    auto out = std::make_shared<AppServices>();
    out->folders = platform::make_xdg_folders();
    out->clock = util::system_clock();
    out->spawn = [](std::string name, std::function<void()> work) {
      std::thread([name = std::move(name), work = std::move(work)] { run_logged(name, work); }).detach();
    };
    return std::shared_ptr<const AppServices>(out);
  }();
  return s;
}

}  // namespace

std::shared_ptr<const AppServices> services(const shell::AppHandle& app) {
  if (auto s = app.try_state<AppServices>()) return s;
  return fallback();
}

void spawn_task(const shell::AppHandle& app, std::string name, std::function<void()> work) {
  auto s = services(app);
  if (s->spawn) {
    s->spawn(std::move(name), std::move(work));
  } else {
    fallback()->spawn(std::move(name), std::move(work));
  }
}

}  // namespace tembrel::app
