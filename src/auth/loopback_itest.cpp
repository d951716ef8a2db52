// The listener over real sockets: answers, deadlines, over-long and broken requests, and
// connections that are not the member's own.
#include "auth/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "support/wait_for.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::auth {
namespace {

using namespace std::chrono_literals;
namespace rt = util::runtime;

const std::string kState(64, 'c');
const std::string kLoopbackCode = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class ListenerFixture : public ::testing::Test {
 protected:
  void start(std::chrono::nanoseconds deadline = kCallbackReadDeadline, std::size_t max_connections = kMaxCallbackConnections,
             std::shared_ptr<const platform::SocketOwners> owners = nullptr) {
    auto l = owners ? bind_loopback_listener(runtime.executor(), std::move(owners))
                    : bind_loopback_listener(runtime.executor());
    ASSERT_TRUE(l) << l.error();
    listener.emplace(*l);
    outcomes = rt::make_channel<CallbackOutcome>(kOutcomeChannelCapacity);
    CallbackContext ctx{std::make_shared<const std::string>(kState),
                        std::make_shared<const std::string>("https://w.example/desktop/signed-in"), outcomes, &timers,
                        deadline, max_connections};
    accept = rt::spawn(runtime.executor(), run(*listener, ctx, connections->impl()), "accept");
  }
  static rt::Task<void> run(LoopbackListener l, CallbackContext ctx, std::shared_ptr<ConnectionSet::Impl> set) {
    co_await accept_callbacks(l, ctx, set);
  }
  void TearDown() override {
    stop_accepting();
    if (listener) listener->close();
    if (outcomes) outcomes->close();
  }

  // The accept loop ends before its socket is closed: cancelling its wait on one thread while
  // closing the socket on another races inside the reactor.
  void stop_accepting() {
    if (!accept) return;
    accept.cancel();
    EXPECT_TRUE(testing::wait_for([&] { return accept.finished(); }));
  }

  int connect_client() const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(listener->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }
  // Everything the server sends until it closes (or `limit` passes: then "<open>" is appended).
  static std::string read_all(int fd, std::chrono::milliseconds limit = 10s) {
    std::string out;
    auto until = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out + "<open>";
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  std::string exchange(const std::string& request) const {
    int fd = connect_client();
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    auto answer = read_all(fd);
    ::close(fd);
    return answer;
  }
  std::optional<CallbackOutcome> next_outcome() {
    std::optional<CallbackOutcome> o;
    testing::wait_for([&] { return (o = outcomes->try_receive()).has_value(); }, 5s);
    return o;
  }

  // Each foreign request, sent by `send_foreign` (which gives every byte that came back), is closed
  // unanswered with `warning` logged once and nothing reported; the member's callback after them
  // is answered and its code is the first outcome.
  void expect_only_the_member_answered(const log::LogCapture& log,
                                       const std::function<std::string(const std::string&)>& send_foreign,
                                       const std::string& warning);

  rt::Runtime runtime;
  rt::SteadyTimers timers;
  std::optional<LoopbackListener> listener;
  std::shared_ptr<OutcomeChannel> outcomes;
  std::optional<ConnectionSet> connections{std::in_place};
  rt::TaskHandle accept;
};

TEST_F(ListenerFixture, AnswersEachCaseByteForByteAndReportsAfterAnswering) {
  start();
  struct Case {
    std::string target;
    CallbackOutcome outcome;
  };
  const Case cases[] = {
      {"/auth/success?state=" + kState + "&code=" + kLoopbackCode, CallbackCode{kLoopbackCode}},
      {"/auth/success?state=" + kState + "&error=access_denied", CallbackDenied{"access_denied"}},
      {"/auth/success?state=nope&code=" + kLoopbackCode, CallbackRejected{"state mismatch"}},
      {"/auth/success?state=" + kState + "&code=ABC", CallbackRejected{"malformed code"}},
      {"/favicon.ico", CallbackNotFound{}},
  };
  for (const auto& c : cases) {
    auto answer = exchange("GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer, callback_response(c.outcome, "https://w.example/desktop/signed-in")) << c.target;
    EXPECT_EQ(next_outcome(), c.outcome) << c.target;
  }
}

TEST_F(ListenerFixture, RequestsInSmallPiecesAndOverLongHeadersAreAnswered) {
  start();
  int fd = connect_client();
  const std::string request = "GET /auth/success?state=" + kState + "&code=" + kLoopbackCode + " HTTP/1.1\r\nHost: x\r\n\r\n";
  for (size_t i = 0; i < request.size(); i += 7) {
    ::send(fd, request.data() + i, std::min<size_t>(7, request.size() - i), MSG_NOSIGNAL);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(read_all(fd).starts_with("HTTP/1.1 302 Found\r\n"));
  ::close(fd);

  // No blank line within 8192 bytes: answered from the first line, the rest never read.
  std::string long_request = "GET /elsewhere HTTP/1.1\r\nX-Filler: " + std::string(9000, 'x');
  EXPECT_TRUE(exchange(long_request).starts_with("HTTP/1.1 404 Not Found\r\n"));
}

TEST_F(ListenerFixture, ASilentClientIsClosedWithoutAnswerAfterFiveSeconds) {
  start();
  int silent = connect_client();
  int partial = connect_client();
  ::send(partial, "GET /auth/succ", 14, MSG_NOSIGNAL);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(read_all(silent, 8s), "");
  EXPECT_EQ(read_all(partial, 8s), "");
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 4500ms);
  ::close(silent);
  ::close(partial);
  // Nothing was reported for them, and the listener still serves.
  EXPECT_EQ(outcomes->try_receive(), std::nullopt);
  EXPECT_TRUE(exchange("GET /x HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404"));
}

TEST_F(ListenerFixture, RandomAndTruncatedRequestsNeverStopIt) {
  start(300ms);
  std::mt19937 rng(12345);
  const std::string good = "GET /auth/success?state=" + kState + "&code=" + kLoopbackCode + " HTTP/1.1\r\n\r\n";
  for (int i = 0; i < 60; ++i) {
    std::string req;
    switch (i % 3) {
      case 0: {
        req.resize(rng() % 2000);
        for (auto& ch : req) ch = static_cast<char>(rng() % 256);
        break;
      }
      case 1:
        req = good.substr(0, rng() % good.size());
        break;
      default:
        req = good;
        req[rng() % req.size()] = static_cast<char>(rng() % 256);
        break;
    }
    int fd = connect_client();
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    if (rng() % 2) ::shutdown(fd, SHUT_WR);
    auto answer = read_all(fd, 3s);
    EXPECT_FALSE(answer.ends_with("<open>")) << i;
    EXPECT_TRUE(answer.empty() || answer.starts_with("HTTP/1.1 ")) << i;
    ::close(fd);
    while (outcomes->try_receive()) {
    }
  }
  EXPECT_EQ(exchange(good), callback_response(CallbackCode{kLoopbackCode}, "https://w.example/desktop/signed-in"));
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Silent connections from another process, opened on go() and held until the object goes.
class Flood {
 public:
  Flood(std::uint16_t port, int count) {
    int go_pipe[2], ready_pipe[2];
    EXPECT_EQ(::pipe2(go_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(ready_pipe, O_CLOEXEC), 0);
    const sockaddr_in to = loopback_address(port);
    pid_ = ::fork();
    if (pid_ == 0) {  // only calls that are safe after fork() from here on
      char b = 0;
      if (::read(go_pipe[0], &b, 1) != 1) ::_exit(1);
      for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) ::_exit(1);
      }
      if (::write(ready_pipe[1], &b, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(go_pipe[0]);
    ::close(ready_pipe[1]);
    go_ = go_pipe[1];
    ready_ = ready_pipe[0];
  }
  // True once every connection is made.
  bool go() {
    char b = 1;
    return ::write(go_, &b, 1) == 1 && ::read(ready_, &b, 1) == 1;
  }
  ~Flood() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(go_);
    ::close(ready_);
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1, ready_ = -1;
};

// This process may open only `spare` more descriptors while the object lives: the limit falls
// where `spare` free numbers are left below it (a new descriptor takes the lowest free number).
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    std::set<int> open;
    if (DIR* d = ::opendir("/proc/self/fd")) {
      const int own = ::dirfd(d);
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) open.insert(std::atoi(e->d_name));
      ::closedir(d);
    }
    int limit = 0;
    for (int free = 0; free < spare; ++limit) free += open.contains(limit) ? 0 : 1;
    rlimit low = old_;
    low.rlim_cur = static_cast<rlim_t>(limit);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};

bool descriptors_used_up() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) ::close(fd);
  return fd < 0 && errno == EMFILE;
}

// A local flood that takes every descriptor the process has does not end the sign-in: the
// listener waits for descriptors to come free and answers the member's browser after it.
TEST_F(ListenerFixture, RunningOutOfDescriptorsPausesAcceptingAndTheCallbackIsStillAnswered) {
  start(300ms);
  const int callback = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // made while descriptors are left
  ASSERT_GE(callback, 0);
  Flood flood(listener->port(), 40);
  {
    DescriptorLimit limit(6);
    ASSERT_TRUE(flood.go());
    ASSERT_TRUE(testing::wait_for(descriptors_used_up)) << "the listener took the last descriptors";
    const sockaddr_in to = loopback_address(listener->port());
    ASSERT_EQ(::connect(callback, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    const std::string request =
        "GET /auth/success?state=" + kState + "&code=" + kLoopbackCode + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(callback, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(read_all(callback, 30s), callback_response(CallbackCode{kLoopbackCode}, "https://w.example/desktop/signed-in"));
  }
  ::close(callback);
  EXPECT_EQ(next_outcome(), (std::optional<CallbackOutcome>(CallbackCode{kLoopbackCode})));
}

TEST_F(ListenerFixture, AtMostTheLimitIsServedAtOnceAndTheRestWaitTheirTurn) {
  start(1s, /*max_connections=*/4);
  std::vector<int> silent;
  for (int i = 0; i < 10; ++i) silent.push_back(connect_client());
  ASSERT_TRUE(testing::wait_for([&] { return connections->serving() == 4; }));
  std::this_thread::sleep_for(200ms);  // time enough to take every waiting one, were there no limit
  EXPECT_EQ(connections->serving(), 4u) << "the others wait in the queue";
  // Each silent one is closed after its deadline in turn, and a callback after them is answered.
  EXPECT_EQ(exchange("GET /auth/success?state=" + kState + "&code=" + kLoopbackCode + " HTTP/1.1\r\n\r\n"),
            callback_response(CallbackCode{kLoopbackCode}, "https://w.example/desktop/signed-in"));
  for (int fd : silent) {
    EXPECT_EQ(read_all(fd, 10s), "");
    ::close(fd);
  }
  EXPECT_TRUE(testing::wait_for([&] { return connections->serving() == 0; }));
}

TEST_F(ListenerFixture, DroppingTheConnectionsAndTheListenerClosesEverything) {
  start();
  int waiting = connect_client();
  std::this_thread::sleep_for(100ms);
  connections.reset();
  stop_accepting();
  listener->close();
  EXPECT_EQ(read_all(waiting, 3s), "");
  ::close(waiting);
  std::this_thread::sleep_for(100ms);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(listener->port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
}

const std::string kRedirect = "https://w.example/desktop/signed-in";

std::string callback_request(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

// What someone else who read the sign-in address would send: a code of their own account, a
// denial, a state of their own.
const std::string kForeignCode(64, 'f');
const std::string kForeignRequests[] = {
    callback_request("/auth/success?state=" + kState + "&code=" + kForeignCode),
    callback_request("/auth/success?state=" + kState + "&error=access_denied"),
    callback_request("/auth/success?state=nope&code=" + kForeignCode),
};

void ListenerFixture::expect_only_the_member_answered(
    const log::LogCapture& log, const std::function<std::string(const std::string&)>& send_foreign,
    const std::string& warning) {
  for (const auto& request : kForeignRequests)
    EXPECT_EQ(send_foreign(request), "") << "closed without an answer: " << request.substr(0, request.find(' ', 4));
  const auto warnings = [&] { return std::ranges::count(log.messages(kLoopbackLogTarget), warning); };
  EXPECT_TRUE(testing::wait_for([&] { return warnings() == std::ssize(kForeignRequests); })) << warnings();
  EXPECT_EQ(outcomes->try_receive(), std::nullopt);
  EXPECT_FALSE(accept.finished()) << "the listener still accepts";
  EXPECT_EQ(exchange(callback_request("/auth/success?state=" + kState + "&code=" + kLoopbackCode)),
            callback_response(CallbackCode{kLoopbackCode}, kRedirect));
  EXPECT_EQ(next_outcome(), (std::optional<CallbackOutcome>(CallbackCode{kLoopbackCode})));
  EXPECT_EQ(std::ssize(log.messages(kLoopbackLogTarget)), std::ssize(kForeignRequests)) << "one line each, none for the member";
}

// A local user of its own for the test, made with the system's tools (only root can) and removed
// again however the test ends.
class OtherUserFixture : public ListenerFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a connection of another user needs a throw-away user, which only root can make";
    name_ = "tembrel-itest-" + std::to_string(::getpid());
    ASSERT_EQ(tool("useradd --system --no-create-home --shell /usr/sbin/nologin " + name_), 0) << "useradd " << name_;
    made_ = true;
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    ASSERT_EQ(::getpwnam_r(name_.c_str(), &pw, buf, sizeof buf, &found), 0);
    ASSERT_NE(found, nullptr);
    uid_ = pw.pw_uid;
    gid_ = pw.pw_gid;
    ASSERT_NE(uid_, ::geteuid());
  }
  void TearDown() override {
    ListenerFixture::TearDown();
    if (made_) {
      EXPECT_EQ(tool("userdel " + name_), 0) << "the throw-away user " << name_ << " is left behind";
    }
  }

  // Sends `request` from a process of the throw-away user and gives every byte that came back
  // ("<open>" appended when the connection was still open after 10 s).
  std::string exchange_as_other_user(const std::string& request) const {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return "<no pipe>";
    const sockaddr_in to = loopback_address(listener->port());
    const uid_t uid = uid_;
    const gid_t gid = gid_;
    const pid_t pid = ::fork();
    if (pid == 0) {  // only calls that are safe after fork() from here on
      if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buf[4096];
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10'000) <= 0) {
          ::write(report[1], "<open>", 6);
          ::_exit(0);
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) ::_exit(0);
        if (::write(report[1], buf, static_cast<size_t>(n)) != n) ::_exit(4);
      }
    }
    ::close(report[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the other user's process ended with " << status << " (2: could not become the user, 3: could not connect)";
    return got;
  }

  uid_t uid_ = 0;

 private:
  static int tool(const std::string& command) {
    const int status = std::system((command + " >/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string name_;
  bool made_ = false;
  gid_t gid_ = 0;
};

// Anyone on the machine can read the sign-in address; only the member's own programs may answer it.
TEST_F(OtherUserFixture, AnotherUsersCallbacksAreClosedUnansweredAndTheMembersIsAnsweredAfterThem) {
  log::LogCapture log;
  start();
  expect_only_the_member_answered(
      log, [&](const std::string& request) { return exchange_as_other_user(request); },
      fmt::format("[auth] loopback: closed a connection of another user (uid {}) — still waiting", uid_));
}

// The system's answers, except that the owner of a connection from a hidden port is not found.
class OwnersHidingPorts final : public platform::SocketOwners {
 public:
  OwnersHidingPorts() : real_(*platform::open_system_socket_owners()) {}
  void hide(std::uint16_t port) {
    std::lock_guard lock(mu_);
    hidden_.insert(port);
  }
  std::expected<platform::UserId, std::string> owner(const platform::TcpConnection& connection) const override {
    {
      std::lock_guard lock(mu_);
      if (hidden_.contains(connection.local.port)) return std::unexpected("no such socket");
    }
    return real_->owner(connection);
  }

 private:
  std::shared_ptr<const platform::SocketOwners> real_;
  mutable std::mutex mu_;
  std::set<std::uint16_t> hidden_;
};

TEST_F(ListenerFixture, AConnectionWhoseOwnerIsNotFoundIsClosedUnanswered) {
  log::LogCapture log;
  auto owners = std::make_shared<OwnersHidingPorts>();
  start(kCallbackReadDeadline, kMaxCallbackConnections, owners);
  expect_only_the_member_answered(
      log,
      [&](const std::string& request) {
        // Its port is known before it connects, so the listener asks about it only once hidden.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from = loopback_address(0);
        socklen_t len = sizeof from;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&from), &len), 0);
        owners->hide(ntohs(from.sin_port));
        const sockaddr_in to = loopback_address(listener->port());
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        auto answer = read_all(fd);
        ::close(fd);
        return answer;
      },
      "[auth] loopback: closed a connection whose owner was not found (no such socket) — still waiting");
}

}  // namespace
}  // namespace tembrel::auth
