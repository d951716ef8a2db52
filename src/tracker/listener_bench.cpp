// What the activity listener costs on a real display: its thread's CPU and wakeups a second, and
// the X server's CPU answering it, while tracking with nobody at the machine, with the pointer
// moving (20 device moves a second) and with typing (5 keys a second, each held 110 ms), for the
// listener that waits for input and for the one that polls every 100 ms; and resting (not
// tracking, a poll a second). Needs $DISPLAY (run it through scripts/listener-cpu-figures.sh).
// Each span is TEMBREL_BENCH_SECONDS (default 60). The X server is found as the peer of a local
// connection to the display; without one its figure reads -1.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/input.hpp"
#include "tracker/listener.hpp"

namespace {

using namespace std::chrono_literals;

std::chrono::seconds span() {
  const char* v = std::getenv("TEMBREL_BENCH_SECONDS");
  const long s = v ? std::strtol(v, nullptr, 10) : 60;
  return std::chrono::seconds{s > 0 ? s : 60};
}

// A thread's time on a CPU (ns) and the times it was given one, from the scheduler's figures.
struct Scheduled {
  double cpu_ns = 0;
  double runs = 0;
};
Scheduled scheduled(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  Scheduled s;
  double waited = 0;
  in >> s.cpu_ns >> waited >> s.runs;
  return s;
}

// The CPU seconds the process `pid` has used so far; -1 when it cannot be read.
double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  // Fields after the name: state is the 3rd field of the line, utime the 14th and stime the 15th.
  const char* p = stat.c_str() + end + 2;
  long long utime = 0, stime = 0;
  for (int field = 3; field <= 15 && *p; ++field) {
    if (field == 14) utime = std::atoll(p);
    if (field == 15) stime = std::atoll(p);
    p = std::strchr(p, ' ');
    if (!p) break;
    ++p;
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The X server of $DISPLAY, when it is on this machine: the peer of a connection to its socket.
pid_t x_server_pid() {
  const char* display = std::getenv("DISPLAY");
  if (!display || display[0] != ':') return -1;
  const std::string path = std::string("/tmp/.X11-unix/X") + std::to_string(std::atoi(display + 1));
  for (bool abstract : {true, false}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::size_t off = abstract ? 1 : 0;
    std::memcpy(a.sun_path + off, path.data(), path.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + off + path.size());
    ucred cred{};
    socklen_t cl = sizeof cred;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), len) == 0 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) == 0;
    ::close(fd);
    if (ok) return cred.pid;
  }
  return -1;
}

enum class Input { Nobody, Moving, Typing };

// xdotool's commands for the span: the input goes on until it ends.
std::string input_commands(Input input, std::chrono::seconds span) {
  std::string steps;
  const long long n = span.count() * (input == Input::Moving ? 20 : 5);
  for (long long i = 0; i < n; ++i) {
    if (input == Input::Moving) steps += i % 2 ? " mousemove_relative -- -3 -2 sleep 0.05" : " mousemove_relative 3 2 sleep 0.05";
    else steps += " keydown w sleep 0.11 keyup w sleep 0.09";
  }
  return "xdotool" + steps;
}

void listener_cost(benchmark::State& state, bool tracking, bool waits, Input input) {
  tembrel::tracker::ActivityRecord record;
  record.tracking = tracking;
  tembrel::tracker::ListenerEnv env;
  env.open_poller = tembrel::platform::x11_input_poller_opener();
  env.clock = tembrel::util::system_clock();
  env.wait_for_input = waits;
  const pid_t server = x_server_pid();
  for (auto _ : state) {
    std::atomic<pid_t> tid{0};
    std::jthread listener([&](std::stop_token st) {
      tid = static_cast<pid_t>(::syscall(SYS_gettid));
      tembrel::tracker::run_activity_listener(env, record, st);
    });
    std::this_thread::sleep_for(500ms);  // connected and polling
    std::jthread driver;
    if (input != Input::Nobody) {
      const std::string cmd = input_commands(input, span() + 1s);
      driver = std::jthread([cmd] { (void)std::system(cmd.c_str()); });
      std::this_thread::sleep_for(300ms);  // going
    }
    const Scheduled s0 = scheduled(tid);
    const double x0 = server > 0 ? process_cpu_seconds(server) : -1;
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span());
    const Scheduled s1 = scheduled(tid);
    const double x1 = server > 0 ? process_cpu_seconds(server) : -1;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    listener.request_stop();
    listener.join();
    if (driver.joinable()) driver.join();
    state.SetIterationTime(wall);
    state.counters["listener_cpu_percent"] = 100.0 * (s1.cpu_ns - s0.cpu_ns) / 1e9 / wall;
    state.counters["listener_wakeups_per_s"] = (s1.runs - s0.runs) / wall;
    state.counters["x_server_cpu_percent"] = x0 >= 0 && x1 >= 0 ? 100.0 * (x1 - x0) / wall : -1;
  }
}

void BM_ListenerTrackingNobody(benchmark::State& s, bool waits) { listener_cost(s, true, waits, Input::Nobody); }
void BM_ListenerTrackingMoving(benchmark::State& s, bool waits) { listener_cost(s, true, waits, Input::Moving); }
void BM_ListenerTrackingTyping(benchmark::State& s, bool waits) { listener_cost(s, true, waits, Input::Typing); }
void BM_ListenerResting(benchmark::State& s) { listener_cost(s, false, true, Input::Nobody); }

BENCHMARK_CAPTURE(BM_ListenerTrackingNobody, waiting, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ListenerTrackingNobody, polling, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ListenerTrackingMoving, waiting, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ListenerTrackingMoving, polling, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ListenerTrackingTyping, waiting, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ListenerTrackingTyping, polling, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ListenerResting)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
