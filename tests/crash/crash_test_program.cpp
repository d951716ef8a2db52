// A program built on the crash-report client as the tray program uses it, for the crash tests:
//   crash_test_program FOLDER DSN start   sends what an earlier run left in FOLDER, then ends
//   crash_test_program FOLDER DSN quit    the same, but ends at once, as the tray program may: only
//                                         the client's own shutdown wait lets a delivery finish
//   crash_test_program FOLDER DSN fault   does the same, then calls through a null pointer
//   crash_test_program FOLDER DSN abort   does the same, then aborts
//   crash_test_program FOLDER DSN early-fault   calls through a null pointer before it sends
//                                         anything, as the tray program may before its set-up
// Its log lines go to standard output, one "target: message" a line.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "crash/crash_record.hpp"
#include "crash/fatal_signal.hpp"
#include "crash/panic.hpp"
#include "tembrel/build_config.hpp"
#include "util/log.hpp"

namespace {

class Lines final : public tembrel::log::Sink {
 public:
  void write(const tembrel::log::Record& r) override {
    std::printf("%s: %s\n", r.target.c_str(), r.message.c_str());
    std::fflush(stdout);
  }
};

// Not inlined and through a volatile pointer: the compiler cannot see that the call goes nowhere.
[[gnu::noinline]] void call_through(void (*volatile* target)()) { (*target)(); }

}  // namespace

int main(int argc, char** argv) {
  using namespace tembrel;
  if (argc != 4) {
    std::fputs("usage: crash_test_program FOLDER DSN start|quit|fault|abort|early-fault\n", stderr);
    return 2;
  }
  log::add_sink(std::make_shared<Lines>());
  crash::ClientOptions options;
  options.dsn = argv[2];
  options.clock = util::system_clock();
  auto client = crash::start_crash_reporting(std::move(options));
  if (!client) return 3;
  const std::string_view action = argv[3];
  if (action == "early-fault") {
    if (auto installed = crash::install_fatal_signal_handler(argv[1], build::kVersion); !installed) return 4;
    void (*volatile nowhere)() = nullptr;
    call_through(&nowhere);
  }
  crash::send_pending_crash_record(client->get(), argv[1]);
  if (action == "quit") return 0;
  (*client)->flush(std::chrono::seconds(10));
  if (auto installed = crash::install_fatal_signal_handler(argv[1], build::kVersion); !installed) return 4;
  if (action == "fault") {
    void (*volatile nowhere)() = nullptr;
    call_through(&nowhere);
  }
  if (action == "abort") std::abort();
  return 0;
}
