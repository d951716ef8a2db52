#include "support/session_bus.hpp"

#include <fcntl.h>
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

// The session bus's own rules without its service folders: nothing is started on demand.
constexpr const char* kBareSessionConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

SessionBus::SessionBus(Services services) {
  const auto file = (dir_ / "address").string();
  std::string config = "--session";
  if (services == Services::none) {
    const auto path = dir_ / "bus.conf";
    std::ofstream(path) << kBareSessionConfig;
    config = "--config-file=" + path.string();
  }
  // Its own output goes nowhere, and so does that of the services it starts: they inherit it.
  const std::string script = "exec dbus-daemon " + config + " --nofork --print-address=3 3>\"$0\" >/dev/null 2>&1";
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

EndlessPromptKeyring::EndlessPromptKeyring(const std::string& address) {
  const auto out = (dir_ / "said").string();
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (!address.empty() && kv.starts_with("DBUS_SESSION_BUS_ADDRESS=")) continue;
    env_text.push_back(std::move(kv));
  }
  if (!address.empty()) env_text.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
  std::vector<char*> envp;
  for (auto& kv : env_text) envp.push_back(kv.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(TEMBREL_SECRET_SERVICE_STANDIN),
                             nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/usr/bin/python3", &fa, nullptr, argv.data(), envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&fa);
  if (pid_ > 0)
    ready_ = wait_for([&] { return read_file(out).find("ready\n") != std::string::npos; }, std::chrono::seconds{30});
}

EndlessPromptKeyring::~EndlessPromptKeyring() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

namespace {
int lines_saying(const std::string& text, const std::string& line) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(line + "\n", at)) != std::string::npos; at += line.size()) ++n;
  return n;
}
}  // namespace

int EndlessPromptKeyring::shown() const { return lines_saying(read_file(dir_ / "said"), "prompt shown"); }
int EndlessPromptKeyring::dismissed() const { return lines_saying(read_file(dir_ / "said"), "prompt dismissed"); }

}  // namespace tembrel::testing
