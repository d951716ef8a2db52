// A program built on the crash-report client dies of a fatal signal; its next start sends the
// crash, once, to the service stand-in.
#include "crash/crash_record.hpp"
#include "crash/fatal_signal.hpp"
#include "support/dev_service.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>

namespace tembrel::crash {
namespace {

using namespace std::chrono_literals;
using testing::DevService;
using testing::TempDir;

struct ProgramRun {
  int status = 0;  // as waitpid tells it
  std::string output;
};

std::string dsn_at(int port) { return "http://testkey@127.0.0.1:" + std::to_string(port) + "/42"; }

// Runs the crash test program with `action`, reporting to `dsn`, and returns how it ended and
// what it printed.
ProgramRun run_program(const std::filesystem::path& folder, const std::string& dsn, const std::string& action) {
  // A sanitizer build's own fault handler would report the fault and exit instead of letting the
  // signal end the program: it stays out of the way.
  const std::string command = std::string("ASAN_OPTIONS=\"$ASAN_OPTIONS:handle_segv=0\" exec '") + TEMBREL_CRASH_TEST_PROGRAM + "' '" + folder.string() +
                              "' '" + dsn + "' " + action;
  ProgramRun run;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return run;
  char buf[512];
  while (std::fgets(buf, sizeof buf, out) != nullptr) run.output += buf;
  run.status = ::pclose(out);
  return run;
}

ProgramRun run_program(const std::filesystem::path& folder, const DevService& svc, const std::string& action) {
  return run_program(folder, dsn_at(svc.port()), action);
}

nlohmann::json stored_crash_events(const DevService& svc) {
  auto r = svc.control_get("crash/events");
  EXPECT_EQ(r.status, 200) << r.error;
  return nlohmann::json::parse(r.body)["events"];
}

// The crash records in `folder`: the one a crash left, and those that wait to be sent.
int records_in(const std::filesystem::path& folder) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    n += entry.path().filename().string().starts_with(kCrashRecordFile) ? 1 : 0;
  return n;
}

// A loopback port where nothing listens (bound, so nothing else takes it): connections are refused.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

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
    for (const auto& f : frames) in_program |= f.value("package", "") == "crash_test_program";
    EXPECT_TRUE(in_program) << frames.dump();
    if (c.signal == SIGSEGV) {
      EXPECT_EQ(frames.back()["instruction_addr"], "0x0");
      EXPECT_EQ(exception["value"], "Segmentation fault at address 0x0");
    }
    EXPECT_NE(next.output.find("audit: SENTRY_EVENT id=" + hyphenated_id(events[0]["event_id"].get<std::string>()) + " level=fatal kind=" + c.name),
              std::string::npos)
        << next.output;
    EXPECT_EQ(records_in(folder.path()), 0);

    const ProgramRun again = run_program(folder.path(), svc, "start");
    EXPECT_TRUE(WIFEXITED(again.status) && WEXITSTATUS(again.status) == 0);
    EXPECT_EQ(stored_crash_events(svc).size(), 1u) << "the crash was sent again";
  }
}

// A start that could not deliver the crash leaves its record to the next start that can: one
// event, then none. A record the service refuses for good is removed.
TEST(FatalSignalTest, ACrashThatDidNotGoWaitsForTheNextStart) {
  struct Case {
    const char* what;
    std::string answer;  // the stand-in's answer to the first start's delivery; empty: it is unreachable
    bool kept;
  } cases[] = {
      {"the service unreachable", "", true},
      {"the service failing", R"({"method":"POST","path":"/api/42/envelope","status":503})", true},
      {"the service busy", R"({"method":"POST","path":"/api/42/envelope","status":429})", true},
      {"the program ending before the answer", R"({"method":"POST","path":"/api/42/envelope","status":200,"delay_ms":8000})", true},
      {"the service refusing it for good", R"({"method":"POST","path":"/api/42/envelope","status":400})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DevService svc;
    RefusingPort nowhere;
    ASSERT_NE(nowhere.port(), 0);
    TempDir folder;
    ASSERT_TRUE(WIFSIGNALED(run_program(folder.path(), svc, "fault").status));
    if (!c.answer.empty()) {
      ASSERT_EQ(svc.control("script", c.answer).status, 200);
    }

    const ProgramRun first = run_program(folder.path(), c.answer.empty() ? dsn_at(nowhere.port()) : dsn_at(svc.port()), "quit");
    ASSERT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0) << first.status << first.output;
    EXPECT_EQ(records_in(folder.path()), c.kept ? 1 : 0);
    EXPECT_EQ(stored_crash_events(svc).size(), 0u);

    const ProgramRun next = run_program(folder.path(), svc, "start");
    ASSERT_TRUE(WIFEXITED(next.status) && WEXITSTATUS(next.status) == 0) << next.status << next.output;
    auto events = stored_crash_events(svc);
    ASSERT_EQ(events.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(events[0]["event"]["exception"]["values"][0]["type"], "SIGSEGV");
    }
    EXPECT_EQ(records_in(folder.path()), 0);

    (void)run_program(folder.path(), svc, "start");
    EXPECT_EQ(stored_crash_events(svc).size(), events.size()) << "the crash was sent again";
  }
}

// A crash before the start has sent the record of an earlier one leaves its own beside it: the
// next start sends both.
TEST(FatalSignalTest, ACrashBeforeTheEarlierRecordWentKeepsBoth) {
  DevService svc;
  TempDir folder;
  ASSERT_TRUE(WIFSIGNALED(run_program(folder.path(), svc, "abort").status));
  const std::string earlier = testing::read_file(folder / std::string(kCrashRecordFile));
  ASSERT_TRUE(WIFSIGNALED(run_program(folder.path(), svc, "early-fault").status));
  EXPECT_EQ(records_in(folder.path()), 2);
  EXPECT_EQ(testing::read_file(folder / std::string(kCrashRecordFile)), earlier) << "the earlier record was replaced";

  const ProgramRun next = run_program(folder.path(), svc, "start");
  ASSERT_TRUE(WIFEXITED(next.status) && WEXITSTATUS(next.status) == 0) << next.status << next.output;
  std::multiset<std::string> kinds;
  for (const auto& e : stored_crash_events(svc)) kinds.insert(e["event"]["exception"]["values"][0]["type"].get<std::string>());
  EXPECT_EQ(kinds, (std::multiset<std::string>{"SIGABRT", "SIGSEGV"}));
  EXPECT_EQ(records_in(folder.path()), 0);
}

// A record one start is sending is left to it by another start at the same time.
TEST(FatalSignalTest, ARecordBeingSentIsLeftToTheStartSendingIt) {
  DevService svc;
  TempDir folder;
  testing::write_file(folder / std::string(kCrashRecordFile), "tembrel-crash-record 1\nsignal 11\nversion 1.0.36\nend\n");
  ASSERT_EQ(svc.control("script", R"({"method":"POST","path":"/api/42/envelope","status":200,"delay_ms":1500})").status, 200);
  auto sending = Client::start({.dsn = dsn_at(svc.port()), .clock = util::system_clock()});
  auto other = Client::start({.dsn = dsn_at(svc.port()), .clock = util::system_clock()});
  ASSERT_TRUE(sending && other);
  send_pending_crash_record(sending->get(), folder.path());
  send_pending_crash_record(other->get(), folder.path());
  EXPECT_EQ(records_in(folder.path()), 1) << "removed before it went";
  ASSERT_TRUE((*sending)->flush(10s));
  ASSERT_TRUE((*other)->flush(10s));
  EXPECT_EQ((*sending)->delivered(), 1u);
  EXPECT_EQ((*other)->delivered() + (*other)->failed(), 0u) << "the other start sent it too";
  EXPECT_EQ(records_in(folder.path()), 0);
}

// A record the handler never wrote, or that is no regular file of the member's, is removed with one
// warning and nothing is sent: a FIFO is not waited for, a link is not followed (what it points to
// stays), another user's file is not read.
TEST(FatalSignalTest, ARecordThatCannotBeReadIsRemovedWithOneWarning) {
  DevService svc;
  auto client = Client::start({.dsn = "http://k@127.0.0.1:" + std::to_string(svc.port()) + "/1", .clock = util::system_clock()});
  ASSERT_TRUE(client);
  const std::string valid = "tembrel-crash-record 1\nsignal 11\nversion 1.0.36\nframe 0x7f0000001000\nend\n";
  const auto frames_in_module = [](std::size_t frames, const std::string& path, std::size_t size) {
    std::string text = "tembrel-crash-record 1\nsignal 11\nversion 1.0.36\n";
    for (std::size_t i = 0; i < frames; ++i) text += "frame 0x7f0000001000\n";
    text += "module 7f0000000000-7f0000100000 r-xp 00000000 fe:00 42 " + path + "\n";
    if (text.size() + 4 < size) text.append(size - text.size() - 4, '\n');
    return text + "end\n";
  };
  std::string deep = "/home/member";
  while (deep.size() < 100 * 1024) deep += "/folder";
  struct Case {
    const char* what;
    std::string text;
    enum { File, Fifo, Link, OtherUsers } kind = File;
  } cases[] = {
      {"another file", "hello\n"},
      {"an empty file", ""},
      {"no signal", "tembrel-crash-record 1\nversion 1.0.36\nend\n"},
      {"no version", "tembrel-crash-record 1\nsignal 11\nend\n"},
      {"a frame that is no address", "tembrel-crash-record 1\nsignal 11\nversion 1.0.36\nframe nowhere\nend\n"},
      {"too large to be one", "tembrel-crash-record 1\nsignal 11\nversion 1.0.36\n" + std::string(2 << 20, '#')},
      {"a 140 KB record with a 100 KB module path", frames_in_module(1900, deep + "/Tembrel", 140 * 1024)},
      {"a 1 MiB record of frames", frames_in_module(49'000, "/usr/lib/" + std::string(400, 'l') + ".so", 1 << 20)},
      {"a FIFO", "", Case::Fifo},
      {"a link to a record", valid, Case::Link},
      {"another user's record", valid, Case::OtherUsers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.kind == Case::OtherUsers && ::geteuid() != 0) {
      std::printf("skipped %s: only root can give a file away\n", c.what);
      continue;
    }
    TempDir folder;
    TempDir elsewhere;
    const auto record = folder / std::string(kCrashRecordFile);
    if (c.kind == Case::Link) {
      testing::write_file(elsewhere / "record", c.text);
      std::filesystem::create_symlink(elsewhere / "record", record);
    } else if (c.kind != Case::Fifo) {
      testing::write_file(record, c.text);
    }
    if (c.kind == Case::OtherUsers) {
      ASSERT_EQ(::chown(record.c_str(), 65534, 65534), 0);
    }
    log::LogCapture capture;
    const auto send = [&] { send_pending_crash_record(client->get(), folder.path()); };
    if (c.kind == Case::Fifo) {
      EXPECT_TRUE(testing::returns_without_a_writer(record, send)) << "the start waited for a writer";
    } else {
      send();
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "something of the record is left";
    if (c.kind == Case::Link) {
      EXPECT_EQ(testing::read_file(elsewhere / "record"), c.text);
    }
    int warnings = 0;
    for (const auto& r : capture.records()) warnings += r.level == log::Level::Warn ? 1 : 0;
    EXPECT_EQ(warnings, 1);
  }
  ASSERT_TRUE((*client)->flush(10s));
  EXPECT_EQ(stored_crash_events(svc).size(), 0u) << "a refused record was sent";
}

}  // namespace
}  // namespace tembrel::crash
