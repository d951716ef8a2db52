// A program built on the crash-report client dies of a fatal signal; its next start sends the
// crash, once, to the service stand-in.
#include "crash/crash_record.hpp"
#include "crash/fatal_signal.hpp"
#include "support/dev_service.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

namespace tembrel::crash {
namespace {

using namespace std::chrono_literals;
using testing::DevService;
using testing::TempDir;

struct ProgramRun {
  int status = 0;  // as waitpid tells it
  std::string output;
};

// Runs the crash test program with `action` and returns how it ended and what it printed.
ProgramRun run_program(const std::filesystem::path& folder, const DevService& svc, const std::string& action) {
  // A sanitizer build's own fault handler would report the fault and exit instead of letting the
  // signal end the program: it stays out of the way.
  const std::string command = std::string("ASAN_OPTIONS=\"$ASAN_OPTIONS:handle_segv=0\" exec '") + TEMBREL_CRASH_TEST_PROGRAM + "' '" + folder.string() +
                              "' 'http://testkey@127.0.0.1:" + std::to_string(svc.port()) + "/42' " + action;
  ProgramRun run;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return run;
  char buf[512];
  while (std::fgets(buf, sizeof buf, out) != nullptr) run.output += buf;
  run.status = ::pclose(out);
  return run;
}

nlohmann::json stored_crash_events(const DevService& svc) {
  auto r = svc.control_get("crash/events");
  EXPECT_EQ(r.status, 200) << r.error;
  return nlohmann::json::parse(r.body)["events"];
}

TEST(FatalSignalTest, TheNextStartSendsTheCrashOnceWithItsSignalAndRelease) {
  struct Case {
    const char* action;
    int signal;
    const char* name;
  } cases[] = {{"fault", SIGSEGV, "SIGSEGV"}, {"abort", SIGABRT, "SIGABRT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    DevService svc;
    TempDir folder;
    const ProgramRun crashed = run_program(folder.path(), svc, c.action);
    ASSERT_TRUE(WIFSIGNALED(crashed.status)) << "the signal no longer ends the program: " << crashed.status;
    EXPECT_EQ(WTERMSIG(crashed.status), c.signal);
    ASSERT_TRUE(std::filesystem::exists(folder / std::string(kCrashRecordFile)));
    EXPECT_EQ(stored_crash_events(svc).size(), 0u);

    const ProgramRun next = run_program(folder.path(), svc, "start");
    ASSERT_TRUE(WIFEXITED(next.status) && WEXITSTATUS(next.status) == 0) << next.status << next.output;
    auto events = stored_crash_events(svc);
    ASSERT_EQ(events.size(), 1u);
    const auto& event = events[0]["event"];
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["release"], "Tembrel@1.0.36");
    EXPECT_EQ(event["tags"]["thread"], "crash_test_prog");  // the name the thread had, as Linux keeps it
    const auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], c.name);
    EXPECT_EQ(exception["mechanism"]["type"], "signalhandler");
    EXPECT_EQ(exception["mechanism"]["handled"], false);
    EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"], c.signal);
    // The frames lead back into the program: for the call through a null pointer, the caller
    // just before the address 0 it jumped to.
    const auto& frames = exception["stacktrace"]["frames"];
    ASSERT_FALSE(frames.empty()) << event.dump();
    bool in_program = false;
    for (const auto& f : frames) in_program |= f.value("package", "").ends_with("/crash_test_program");
    EXPECT_TRUE(in_program) << frames.dump();
    if (c.signal == SIGSEGV) {
      EXPECT_EQ(frames.back()["instruction_addr"], "0x0");
      EXPECT_EQ(exception["value"], "Segmentation fault at address 0x0");
    }
    EXPECT_NE(next.output.find("audit: SENTRY_EVENT id=" + hyphenated_id(events[0]["event_id"].get<std::string>()) + " level=fatal kind=" + c.name),
              std::string::npos)
        << next.output;
    EXPECT_FALSE(std::filesystem::exists(folder / std::string(kCrashRecordFile)));

    const ProgramRun again = run_program(folder.path(), svc, "start");
    EXPECT_TRUE(WIFEXITED(again.status) && WEXITSTATUS(again.status) == 0);
    EXPECT_EQ(stored_crash_events(svc).size(), 1u) << "the crash was sent again";
  }
}

TEST(FatalSignalTest, ARecordThatCannotBeReadIsRemovedWithOneWarning) {
  DevService svc;
  auto client = Client::start({.dsn = "http://k@127.0.0.1:" + std::to_string(svc.port()) + "/1", .clock = util::system_clock()});
  ASSERT_TRUE(client);
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"another file", "hello\n"},
      {"an empty file", ""},
      {"no signal", "tembrel-crash-record 1\nversion 1.0.36\nend\n"},
      {"no version", "tembrel-crash-record 1\nsignal 11\nend\n"},
      {"a frame that is no address", "tembrel-crash-record 1\nsignal 11\nversion 1.0.36\nframe nowhere\nend\n"},
      {"too large to be one", "tembrel-crash-record 1\nsignal 11\nversion 1.0.36\n" + std::string(2 << 20, '#')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    testing::write_file(folder / std::string(kCrashRecordFile), c.text);
    log::LogCapture capture;
    send_pending_crash_record(client->get(), folder.path());
    EXPECT_FALSE(std::filesystem::exists(folder / std::string(kCrashRecordFile)));
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "nothing of the record is left";
    int warnings = 0;
    for (const auto& r : capture.records()) warnings += r.level == log::Level::Warn ? 1 : 0;
    EXPECT_EQ(warnings, 1);
  }
  ASSERT_TRUE((*client)->flush(10s));
  EXPECT_EQ(stored_crash_events(svc).size(), 0u);
}

}  // namespace
}  // namespace tembrel::crash
