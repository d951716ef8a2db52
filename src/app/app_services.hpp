#pragma once
// What the application's handlers and tasks need besides the window shell: where the files are,
// the clock, the profiles' token files, the way to start a task and the program's process state.
// Registered as managed state by the start-up (tests register their own), so every handler that
// only gets the application handle can reach it.
#include <functional>
#include <memory>
#include <string>

#include "app/session/wiring.hpp"
#include "platform/folders.hpp"
#include "shell/app_handle.hpp"
#include "util/clock.hpp"

namespace tembrel::util::runtime {
class Runtime;
}
namespace tembrel::db {
class ProfileAuthStore;
}

namespace tembrel::app {

struct ProcessState;

struct AppServices {
  std::shared_ptr<const platform::Folders> folders;
  std::shared_ptr<const util::Clock> clock;
  // The one token store; the start-up gives it its folder and the data protection.
  std::shared_ptr<db::ProfileAuthStore> token_store;
  // Starts `work` detached, where it may wait (database, timer inbox, windows).
  std::function<void(std::string name, std::function<void()> work)> spawn;
  // The cells that live as long as the program (made in run()).
  std::shared_ptr<ProcessState> state;
};

// What the account commands run with: their wiring, and the runtime their coroutines run on
// (the wiring's timers are that runtime's). Registered at start-up; a null runtime leaves the
// commands unavailable.
struct AccountServices {
  session::AccountWiring wiring;
  util::runtime::Runtime* runtime = nullptr;
};

// The registered services. Nothing is made up when they are missing: no services, no data folder,
// no clock, no token store or no process state ends the process with a message naming what was
// not registered.
std::shared_ptr<const AppServices> services(const shell::AppHandle& app);
// Starts `work` through the registered task runner; none registered ends the process the same way.
void spawn_task(const shell::AppHandle& app, std::string name, std::function<void()> work);

}  // namespace tembrel::app
