// The real program on a throw-away desktop dies of a real fault on its main thread once its
// windows are up, with the script engine's own fault handler in front of the program's: the crash
// record is in the data folder, the fault still ends the process, and the next start takes the
// record (to send it, where the build has a crash-report address).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tembrel::testing::wait_for;

std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  return out;
}

// The program started in folders of its own under `root`; its pid.
pid_t start_program(const fs::path& root) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("XDG_") && !std::string_view(*e).starts_with("HOME=")) env.emplace_back(*e);
  for (const char* xdg : {"DATA", "CONFIG", "CACHE", "STATE", "RUNTIME"}) {
    const fs::path dir = root / xdg;
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    env.push_back(std::string("XDG_") + xdg + (std::string_view(xdg) == "RUNTIME" ? "_DIR=" : "_HOME=") + dir.string());
  }
  env.push_back("HOME=" + root.string());
  env.push_back("ALL_PROXY=http://127.0.0.1:9");  // nothing it asks of the service leaves the machine
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(TEMBREL_PROGRAM), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, TEMBREL_PROGRAM, nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

std::optional<int> wait_status(pid_t pid, std::chrono::seconds limit) {
  std::optional<int> status;
  wait_for(
      [&] {
        int s = 0;
        if (::waitpid(pid, &s, WNOHANG) != pid) return false;
        status = s;
        return true;
      },
      limit, 100ms);
  return status;
}

// Runs gdb on the process with `commands` (-ex options), then detaches; what it printed.
std::string debugger(pid_t pid, const std::string& commands) {
  return shell_output("gdb -q -nx -batch -p " + std::to_string(pid) + " " + commands + " -ex detach 2>&1");
}

// The address range of the script engine's library in the process.
std::pair<std::uintptr_t, std::uintptr_t> engine_text(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  std::uintptr_t low = 0, high = 0;
  while (std::getline(maps, line)) {
    if (line.find("libjavascriptcoregtk") == std::string::npos) continue;
    std::uintptr_t a = 0, b = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &a, &b) != 2) continue;
    if (low == 0 || a < low) low = a;
    high = std::max(high, b);
  }
  return {low, high};
}

TEST(FatalSignal, AFaultOfTheRealProgramBehindTheEnginesHandlerLeavesARecordForTheNextStart) {
  if (shell_output("command -v gdb").empty()) GTEST_SKIP() << "gdb makes the fault: not installed";
  tembrel::testing::TempDir root("tembrel-fault");
  const fs::path data = root / "DATA" / "io.tembrel.app";
  const pid_t pid = start_program(root.path());
  ASSERT_GT(pid, 0);
  // The privacy window up; the script engine of the program's process puts its handler in front
  // once its page has talked to the program.
  ASSERT_TRUE(wait_for([] { return !shell_output("xdotool search --onlyvisible --name 'Privacy Policy' 2>/dev/null").empty(); }, 60s, 200ms));
  // A machine that lets no process trace another (a container without the right, a strict
  // kernel setting) leaves the debugger nothing to do.
  if (const auto probe = debugger(pid, "-ex 'info inferiors'"); probe.find("ptrace:") != std::string::npos) {
    kill(pid, SIGKILL);
    (void)wait_status(pid, 10s);
    GTEST_SKIP() << "gdb cannot attach here: " << probe;
  }
  const auto [low, high] = engine_text(pid);
  std::string gdb;
  std::uintptr_t handler = 0;
  const bool engine_first = wait_for([&, low = low, high = high] {
    gdb = debugger(pid, "-ex 'set $b = (char*)malloc(256)' -ex 'call (int)sigaction(11, 0, $b)' "
                        "-ex 'printf \"handler %lu\\n\", *(unsigned long*)$b'");
    if (auto at = gdb.find("handler "); at != std::string::npos) handler = std::stoul(gdb.substr(at + 8));
    return handler >= low && handler < high;
  }, 90s, 200ms);
  ASSERT_TRUE(engine_first) << "the engine's handler never came in front: " << gdb;

  // The debugger sends the main thread to address 0 and lets it go.
  gdb = debugger(pid, "-ex 'thread 1' -ex 'set $pc = 0'");
  const auto status = wait_status(pid, 30s);
  ASSERT_TRUE(status) << "the program lived on after the fault: " << gdb;
  ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
  EXPECT_EQ(WTERMSIG(*status), SIGSEGV);
  const std::string record = tembrel::testing::read_file(data / "crash-record");
  for (const char* line : {"signal 11\n", "code 1\n", "thread Tembrel\n", "version 1.0.36\n"})
    EXPECT_NE(record.find(line), std::string::npos) << line << " not in the record:\n" << record;

  const pid_t next = start_program(root.path());
  ASSERT_GT(next, 0);
  // Without a crash-report address nothing would ever send it: it is removed, under whichever name.
  const auto records_left = [&] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(data)) n += entry.path().filename().string().starts_with("crash-record");
    return n;
  };
  EXPECT_TRUE(wait_for([&] { return records_left() == 0; }, 60s, 200ms)) << "the next start left the record";
  ::kill(next, SIGKILL);
  ::waitpid(next, nullptr, 0);
}

}  // namespace
