#include "app/app_services.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tembrel::app {
namespace {

// A missing service is a wiring fault of the program or of a test, never something to work
// around: a made-up data folder or clock would let a test read and write the user's own files.
[[noreturn]] void missing_service(std::string_view what) {
  std::fprintf(stderr, "application services: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

std::shared_ptr<const AppServices> services(const shell::AppHandle& app) {
  auto s = app.try_state<AppServices>();
  if (!s) missing_service("none registered (the start-up registers them; a test registers its own)");
  if (!s->folders) missing_service("no data folder registered");
  if (!s->clock) missing_service("no clock registered");
  if (!s->token_store) missing_service("no token store registered");
  if (!s->state) missing_service("no process state registered");
  return s;
}

void spawn_task(const shell::AppHandle& app, std::string name, std::function<void()> work) {
  auto s = services(app);
  if (!s->spawn) missing_service("no task runner registered");
  s->spawn(std::move(name), std::move(work));
}

}  // namespace tembrel::app
