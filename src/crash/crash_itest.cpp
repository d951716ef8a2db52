#include "crash/audit.hpp"
#include "crash/client.hpp"
#include "crash/panic.hpp"
#include "support/dev_service.hpp"
#include "util/log.hpp"
#include "util/runtime/named_thread.hpp"
#include "util/runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace tembrel::crash {
namespace {

using namespace std::chrono_literals;
using testing::DevService;

std::string dsn_for(const DevService& svc) { return "http://testkey@127.0.0.1:" + std::to_string(svc.port()) + "/42"; }

nlohmann::json events_of(const DevService& svc) {
  auto r = svc.control_get("crash/events");
  EXPECT_EQ(r.status, 200) << r.error;
  return nlohmann::json::parse(r.body)["events"];
}

// Runs `body` in a child process and returns its exit status.
int exit_code_of(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) std::_Exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CrashReportTest, EventWithAttachmentReachesTheServiceWithReleaseEnvironmentAndAudit) {
  DevService svc;
  log::LogCapture cap;
  auto c = Client::start(
      {.dsn = dsn_for(svc), .before_send = audit_crash_report_event, .clock = util::system_clock()});
  ASSERT_TRUE(c) << c.error().message;
  Event e;
  e.level = Level::Error;
  e.exceptions.push_back({"std::runtime_error", "database went away"});
  const std::string id = (*c)->capture_event(e, {{"Tembrel.log", "text/plain", "[log line]\n"}});
  ASSERT_TRUE((*c)->flush(10s));
  EXPECT_EQ((*c)->delivered(), 1u);

  auto events = events_of(svc);
  ASSERT_EQ(events.size(), 1u);
  auto& got = events[0];
  EXPECT_EQ(got["sentry_key"], "testkey");
  EXPECT_EQ(got["project"], "42");
  EXPECT_EQ(got["event_id"], id);
  EXPECT_EQ(got["event"]["release"], "Tembrel@1.0.36");
  EXPECT_EQ(got["event"]["environment"], "production");
  EXPECT_EQ(got["event"]["exception"]["values"][0]["type"], "std::runtime_error");
  ASSERT_EQ(got["attachments"].size(), 1u);
  EXPECT_EQ(got["attachments"][0]["filename"], "Tembrel.log");
  EXPECT_EQ(got["attachments"][0]["data_base64"], "W2xvZyBsaW5lXQo=");
  EXPECT_EQ(got["item_types"], (nlohmann::json{"event", "attachment"}));
  EXPECT_EQ(cap.messages("audit"),
            std::vector<std::string>{"SENTRY_EVENT id=" + hyphenated_id(id) + " level=error kind=std::runtime_error"});
}

TEST(CrashReportTest, UnreachableOrSilentServiceNeverBlocksCapture) {
  // A port that refuses connections, and one that accepts but never answers.
  int refused_port, silent_port;
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    silent_port = ntohs(a.sin_port);
    int tmp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a.sin_port = 0;
    ::bind(tmp, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(tmp, reinterpret_cast<sockaddr*>(&a), &len);
    refused_port = ntohs(a.sin_port);
    ::close(tmp);
  }
  for (int port : {refused_port, silent_port}) {
    SCOPED_TRACE(port);
    auto c = Client::start({.dsn = "http://k@127.0.0.1:" + std::to_string(port) + "/1", .clock = util::system_clock()});
    ASSERT_TRUE(c);
    std::atomic<int> not_yet{0};
    for (int i = 0; i < 3; ++i) {
      Event e;
      e.message = "unsent";
      const auto done = [&](Delivery d) { not_yet += d == Delivery::NotYet ? 1 : 0; };
      EXPECT_EQ((*c)->capture_event(std::move(e), {}, done).size(), 32u);
    }
    // close() gives up after its time-out and abandons a delivery still waiting on the socket.
    (*c)->close(300ms);
    EXPECT_EQ((*c)->delivered(), 0u);
    // Each is told it did not go: what failed, what was abandoned on its way, what never left the queue.
    EXPECT_EQ(not_yet, 3);
  }
  ::close(silent);
}

TEST(CrashReportTest, MainThreadFailureExitsWith101AfterTheReportIsSent) {
  DevService svc;
  const int code = exit_code_of([&] {
    ClientOptions o;
    o.dsn = dsn_for(svc);
    o.clock = util::system_clock();
    auto c = start_crash_reporting(std::move(o));
    if (!c) return 3;
    return run_main([] { throw std::runtime_error("Failed to setup app: no database"); }, *c);
  });
  EXPECT_EQ(code, kExitPanic);
  auto events = events_of(svc);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"]["level"], "fatal");
  EXPECT_EQ(events[0]["event"]["exception"]["values"][0]["value"], "Failed to setup app: no database");
  EXPECT_EQ(events[0]["event"]["tags"]["thread"], "main");
}

TEST(CrashReportTest, DestroyedStateFailureExitsZeroWithoutAReportWherever) {
  DevService svc;
  struct Case {
    const char* where;
    std::function<void()> fail;
  } cases[] = {
      {"main thread", [] { throw std::runtime_error("x: cannot move state from Destroyed (y)"); }},
      {"named thread",
       [] {
         util::runtime::NamedThread t("worker", [] { throw std::string("cannot move state from Destroyed"); });
         t.join();
         std::this_thread::sleep_for(5s);  // not reached: the hook ends the process
       }},
      {"runtime task",
       [] {
         util::runtime::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
         util::runtime::spawn_detached(rt.executor(), []() -> util::runtime::Task<void> {
           throw std::logic_error("cannot move state from Destroyed");
           co_return;
         }());
         std::this_thread::sleep_for(5s);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.where);
    const int code = exit_code_of([&] {
      ClientOptions o;
      o.dsn = dsn_for(svc);
      o.clock = util::system_clock();
      auto client = start_crash_reporting(std::move(o));
      if (!client) return 3;
      return run_main(c.fail, *client);
    });
    EXPECT_EQ(code, 0);
  }
  EXPECT_EQ(events_of(svc).size(), 0u);
}

TEST(CrashReportTest, FailureOnAnotherThreadIsReportedAndTheProcessGoesOn) {
  DevService svc;
  const int code = exit_code_of([&] {
    ClientOptions o;
    o.dsn = dsn_for(svc);
    o.clock = util::system_clock();
    auto c = start_crash_reporting(std::move(o));
    if (!c) return 3;
    return run_main(
        [&] {
          util::runtime::NamedThread t("uploader", [] { throw std::runtime_error("upload loop died"); });
          t.join();
          (*c)->flush(10s);
        },
        *c);
  });
  EXPECT_EQ(code, 0);
  auto events = events_of(svc);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"]["tags"]["thread"], "uploader");
  EXPECT_EQ(events[0]["event"]["exception"]["values"][0]["value"], "upload loop died");
}

}  // namespace
}  // namespace tembrel::crash
