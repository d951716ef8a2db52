#include "support/session_keyring.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

extern char** environ;

namespace tembrel::testing {
namespace {

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace

LockedKeyring::LockedKeyring() {
  auto alias = run(
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.ReadAlias default");
  auto a = alias.find('\''), b = alias.rfind('\'');
  if (a == std::string::npos || b <= a) return;
  collection = alias.substr(a + 1, b - a - 1);
  run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets --method "
      "org.freedesktop.Secret.Service.Lock \"['" + collection + "']\" >/dev/null");
}

PromptCounter::PromptCounter() {
  const std::string out = (dir_ / "calls").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string match = "type='method_call',interface='org.freedesktop.Secret.Prompt',member='Prompt'";
  char* argv[] = {const_cast<char*>("dbus-monitor"), const_cast<char*>("--session"), match.data(), nullptr};
  if (posix_spawnp(&pid_, "dbus-monitor", &fa, nullptr, argv, environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // listening before anything is asked
}

PromptCounter::~PromptCounter() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

int PromptCounter::count() const {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the monitor has written what it saw
  auto text = read_file(dir_ / "calls");
  int n = 0;
  for (std::size_t at = 0; (at = text.find("member=Prompt", at)) != std::string::npos; ++at) ++n;
  return n;
}

}  // namespace tembrel::testing
