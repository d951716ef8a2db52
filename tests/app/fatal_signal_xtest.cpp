// The real program on a throw-away desktop dies of a real fault on its main thread once its
// windows are up, with the script engine's own fault handler in front of the program's: the crash
// record is in the data folder, the fault still ends the process, and the next start takes the
// record (to send it, where the build has a crash-report address).
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

// The process's peak resident memory so far, in KiB (VmHWM); 0 when it cannot be read.
long peak_memory_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return 0;
}

// Whether a visible window with a name matching `pattern` shows up within `limit`.
bool window_shows(const std::string& pattern, std::chrono::seconds limit) {
  return wait_for([&] { return !shell_output("xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null").empty(); },
                  limit, 100ms);
}

// The crash records in `data`, by name, with what each holds.
std::map<std::string, std::string> records_in(const fs::path& data) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("crash-record"))
      found[it->path().filename().string()] = fs::is_regular_file(it->symlink_status()) ? tembrel::testing::read_file(it->path()) : "";
  return found;
}

// A record as the handler begins it, then `body`.
std::string record_with(const std::string& body) {
  return "tembrel-crash-record 1\nsignal 11\ncode 1\naddress 0x0\nthread Tembrel\nversion 1.0.36\n" + body;
}

// Frames in one module at `path`, as many as fit in a record of `size` bytes (blank lines fill it up).
std::string record_of_frames(std::size_t size, const std::string& path) {
  const std::string module = "module 7f0000000000-7f0000100000 r-xp 00000000 fe:00 42 " + path + "\n";
  const std::string frame = "frame 0x7f0000001000\n";
  std::string text = record_with("");
  while (text.size() + frame.size() + module.size() + 4 <= size) text += frame;
  text += module;
  text.append(size - text.size() - 4, '\n');
  return text + "end\n";
}

// Whatever an earlier run left in place of its crash record, the next start shows its window (or,
// for a data folder that is not the member's, the fatal dialog) as soon as it would without one,
// at about the same peak memory: a record the handler never writes is removed with one warning
// and a record in a refused folder is left unread.
TEST(FatalSignal, WhatAnEarlierRunLeftAsItsRecordNeitherStopsNorSwellsAStart) {
  const std::string deep_path = [] {
    std::string p = "/home/member";
    while (p.size() < 100 * 1024) p += "/folder";
    return p + "/Tembrel";
  }();
  struct Case {
    const char* what;
    std::function<bool(const fs::path& data, const fs::path& base)> leave;  // false: cannot be made here
    const char* window;  // the name of the window the start shows
    bool refused;        // removed with one warning; else, with a record, left as it was
  };
  const std::vector<Case> cases = {
      {"no record", [](const fs::path&, const fs::path&) { return true; }, "Privacy Policy$", false},
      {"a FIFO",
       [](const fs::path& data, const fs::path&) { return ::mkfifo((data / "crash-record").c_str(), 0600) == 0; },
       "Privacy Policy$", true},
      {"a 140 KB record with a 100 KB module path",
       [&](const fs::path& data, const fs::path&) {
         tembrel::testing::write_file(data / "crash-record", record_of_frames(140 * 1024, deep_path));
         return true;
       },
       "Privacy Policy$", true},
      {"a 1 MiB record of frames",
       [](const fs::path& data, const fs::path&) {
         tembrel::testing::write_file(data / "crash-record", record_of_frames(1 << 20, "/usr/lib/" + std::string(400, 'l') + ".so"));
         return true;
       },
       "Privacy Policy$", true},
      // Only root can give a folder away.
      {"a record in another user's data folder",
       [](const fs::path& data, const fs::path& base) {
         tembrel::testing::write_file(data / "crash-record", record_with("frame 0x1\nend\n"));
         return ::chown(base.c_str(), 65534, 65534) == 0;
       },
       "^Tembrel can.t start$", false},
  };
  long without_record_kib = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tembrel::testing::TempDir root("tembrel-record");
    const fs::path base = root / "DATA";
    const fs::path data = base / "io.tembrel.app";
    fs::create_directories(data);
    fs::permissions(base, fs::perms::owner_all);
    fs::permissions(data, fs::perms::owner_all);
    if (!c.leave(data, base)) {
      std::printf("skipped %s: cannot be made here\n", c.what);
      continue;
    }
    const auto left = records_in(data);
    const auto began = std::chrono::steady_clock::now();
    const pid_t pid = start_program(root.path());
    ASSERT_GT(pid, 0);
    const bool shown = window_shows(c.window, 90s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    // The peak once the start has settled: what reading the record cost stays in it.
    if (shown) std::this_thread::sleep_for(3s);
    const long peak_kib = peak_memory_kib(pid);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::printf("%s: window after %lld ms, peak memory %.1f MiB\n", c.what, static_cast<long long>(took.count()),
                peak_kib / 1024.0);
    std::fflush(stdout);
    if (!shown) {
      ADD_FAILURE() << "no window within 90 s";
      continue;
    }
    if (without_record_kib == 0) without_record_kib = peak_kib;
    EXPECT_LT(peak_kib, without_record_kib + 16 * 1024) << "a start without a record peaks at " << without_record_kib << " KiB";

    const std::string log = tembrel::testing::read_file(root / "STATE" / "io.tembrel.app" / "logs" / "Tembrel.log");
    std::size_t warnings = 0;
    for (std::size_t at = 0; (at = log.find("the crash record of an earlier run was removed unsent: ", at)) != std::string::npos; ++at)
      ++warnings;
    if (c.refused) {
      EXPECT_TRUE(records_in(data).empty()) << "the record was left";
      EXPECT_EQ(warnings, 1u) << log;
    } else {
      EXPECT_EQ(records_in(data), left) << "the record was touched";
      EXPECT_EQ(warnings, 0u) << log;
    }
  }
}

}  // namespace
