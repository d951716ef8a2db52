#include "support/session_bus.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_for.hpp"

extern char** environ;

namespace tembrel::testing {

namespace {

// The processes below `pid`, deepest first.
void descendants(int pid, std::vector<int>& out) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (int child; in >> child;) {
      descendants(child, out);
      out.push_back(child);
    }
  }
}

}  // namespace

SessionBus::SessionBus() {
  const auto file = (dir_ / "address").string();
  // Its own output goes nowhere, and so does that of the services it starts: they inherit it.
  const std::string script = "exec dbus-daemon --session --nofork --print-address=3 3>\"$0\" >/dev/null 2>&1";
  std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                             const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("no bus daemon");
  pid_ = pid;
  wait_for(
      [&] {
        auto text = read_file(file);
        if (auto nl = text.find('\n'); nl != std::string::npos) address_ = text.substr(0, nl);
        return !address_.empty();
      },
      std::chrono::seconds{5});
  if (address_.empty()) throw std::runtime_error("the bus daemon gave no address");
}

SessionBus::~SessionBus() {
  std::vector<int> started;
  descendants(pid_, started);
  for (int p : started) ::kill(p, SIGTERM);
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace tembrel::testing
