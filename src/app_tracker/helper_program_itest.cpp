// The real tembrel-helper, driven through its pipes. Whatever a case does, the helper writes
// nothing on its standard error.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "app_tracker/helper_source.hpp"
#include "app_tracker/sampling/helper_protocol.hpp"
#include "app_tracker/testing/helper_program.hpp"
#include "platform/child_process.hpp"
#include "tests/support/machine_load.hpp"
#include "tests/support/mute_socket.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/temp_dir.hpp"

namespace tembrel::app_tracker {
namespace {

using namespace std::chrono_literals;
using sampling::HELPER_REQUEST_LINE;
using testing::MachineLoad;
using testing::RunningHelperProgram;

class HelperProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { helper_.emplace(dir_ / "stderr"); }
  void TearDown() override {
    helper_.reset();
    EXPECT_EQ(tembrel::testing::read_file(dir_ / "stderr"), "");
  }
  bool send(std::string_view bytes) { return helper_->send(bytes); }
  std::optional<std::string> next_line(std::chrono::milliseconds limit = 3000ms) { return helper_->next_line(limit); }
  std::optional<int> exit_within(std::chrono::milliseconds limit) { return helper_->exit_within(limit); }

  tembrel::testing::TempDir dir_;
  std::optional<RunningHelperProgram> helper_;
};

TEST_F(HelperProgramTest, ExactRequestGetsExactlyOneAnswerLine) {
  ASSERT_TRUE(send(HELPER_REQUEST_LINE));
  auto line = next_line();
  ASSERT_TRUE(line);
  // Without a desktop (or with one) the answer is a sample or the "os" error, never unusable.
  EXPECT_NE(sampling::classify_answer_line(*line).kind, sampling::AnswerKind::Unusable) << *line;
  EXPECT_FALSE(next_line(300ms));
  // Other orders and framing are answered too; everything else is dropped without an answer.
  ASSERT_TRUE(send("{\"request\":\"sample\",\"v\":1}\r\n"));
  EXPECT_TRUE(next_line());
  ASSERT_TRUE(send("{\"v\":2,\"request\":\"sample\"}\n{\"v\":1,\"request\":\"Sample\"}\n{\"v\":1}\n{\"v\":1.0,"
                   "\"request\":\"sample\"}\n{\"v\":-1,\"request\":\"sample\"}\n\nnot json\n" +
                   std::string(2 << 20, 'x') + "\n"));
  EXPECT_FALSE(next_line(500ms));
  ASSERT_TRUE(send(HELPER_REQUEST_LINE));
  EXPECT_TRUE(next_line());
  EXPECT_FALSE(exit_within(100ms));
}

TEST_F(HelperProgramTest, EndOfInputEndsItWithCodeZero) {
  ASSERT_TRUE(send(HELPER_REQUEST_LINE));
  EXPECT_TRUE(next_line());
  helper_->child().stdin_pipe().reset();
  EXPECT_EQ(exit_within(3000ms), 0);
}

TEST_F(HelperProgramTest, LastLineWithoutLineFeedIsStillAnswered) {
  ASSERT_TRUE(send(HELPER_REQUEST_LINE.substr(0, 26)));
  helper_->child().stdin_pipe().reset();
  EXPECT_TRUE(next_line());
  EXPECT_EQ(exit_within(3000ms), 0);
}

TEST_F(HelperProgramTest, BadUtf8EndsItWithCodeZeroWithoutAnswer) {
  ASSERT_TRUE(send("{\"v\":1,\"request\":\"sa\xffmple\"}\n"));
  EXPECT_EQ(exit_within(3000ms), 0);
  EXPECT_FALSE(next_line(100ms));
}

TEST_F(HelperProgramTest, ClosedOutputEndsItWithCodeZeroNotASignal) {
  helper_->lines()->consumer_gone();  // the reader stops at its next line and closes the read end
  ASSERT_TRUE(send(HELPER_REQUEST_LINE));
  // Waited for, not slept on: a slow start would otherwise let every answer into the pipe
  // before the reader closed it, and the helper would go on waiting for input.
  sampling::LineSplitter::Line none;
  ASSERT_EQ(helper_->lines()->pop_for(10s, none), HelperLineQueue::Pop::Disconnected)
      << "the first answer closed the read end";
  // The next answers meet the closed pipe.
  (void)send(HELPER_REQUEST_LINE);
  (void)send(HELPER_REQUEST_LINE);
  const auto code = exit_within(3000ms);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(helper_->child().ended_by_signal());
}

TEST_F(HelperProgramTest, IdleForThirtySecondsEndsItAndDroppedLinesDoNotCount) {
  ASSERT_TRUE(send(HELPER_REQUEST_LINE));
  ASSERT_TRUE(next_line());
  const auto accepted = std::chrono::steady_clock::now();
  std::optional<int> code;
  while (!(code = exit_within(5000ms))) {
    // Only dropped lines from now on.
    if (!send("{\"v\":2,\"request\":\"sample\"}\n")) break;
    ASSERT_LT(std::chrono::steady_clock::now() - accepted, 40s);
  }
  if (!code) code = exit_within(5000ms);
  const auto after = std::chrono::steady_clock::now() - accepted;
  EXPECT_EQ(code, 0);
  EXPECT_GE(after, 28s);
  EXPECT_LE(after, 37s);
}

// The client kills a helper that has not answered within its deadline, start-up included; the
// first answer of a helper on a session whose accessibility bus has yet to be started must come
// well before it, however busy the machine. That bound is the member's build's: a sanitized build
// runs the helper several times slower, and only says how long it took.
TEST(HelperProgramFirstAnswer, ComesWithinTheClientsDeadlineOnAFreshSessionBusOfALoadedMachine) {
  tembrel::testing::TempDir dir;
  tembrel::testing::SessionBus session;
  // The load this test makes itself is what the bound was written for; a machine already busier
  // than its cores only gets the figure.
  [[maybe_unused]] const bool judged = tembrel::testing::has_a_core_to_spare();
  MachineLoad load;
  RunningHelperProgram helper(dir / "stderr", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "AT_SPI_BUS_ADDRESS",
                                               "DBUS_SESSION_BUS_ADDRESS=" + session.address()});
  ASSERT_TRUE(helper.send(HELPER_REQUEST_LINE));
  const auto asked = std::chrono::steady_clock::now();
  auto line = helper.next_line(10s);
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(line);
  EXPECT_NE(sampling::classify_answer_line(*line).kind, sampling::AnswerKind::Unusable) << *line;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
#if defined(__SANITIZE_ADDRESS__)
  std::printf("first answer of a sanitized helper: %lld ms\n", static_cast<long long>(ms));
#else
  std::printf("first answer of the helper: %lld ms\n", static_cast<long long>(ms));
  if (judged) {
    EXPECT_LT(took, HELPER_ANSWER_DEADLINE) << ms << " ms";
  }
#endif
  EXPECT_EQ(helper.standard_error(), "");
}

// A display or accessibility bus that takes the connection and never says a word, or a bus that is
// not there, costs a sample at most; the helper says nothing of it and still leaves by its idle rule.
TEST(HelperProgramSilentDesktop, StillAnswersAndLeavesByItsIdleRule) {
  tembrel::testing::TempDir dir;
  tembrel::testing::SessionBus session;
  auto display = tembrel::testing::MuteSocket::display();
  auto bus = tembrel::testing::MuteSocket::bus();
  const auto on_session = "DBUS_SESSION_BUS_ADDRESS=" + session.address();
  struct Case {
    std::string name;
    std::vector<std::string> env;
  };
  const std::vector<Case> cases = {
      {"display", {"-u", "AT_SPI_BUS_ADDRESS", on_session, "DISPLAY=" + display.address()}},
      {"accessibility bus", {"-u", "DISPLAY", on_session, "AT_SPI_BUS_ADDRESS=" + bus.address()}},
      // Not there at all: the accessibility library would complain of it on standard error.
      {"missing accessibility bus", {"-u", "DISPLAY", on_session, "AT_SPI_BUS_ADDRESS=unix:path=/nonexistent/at-spi"}},
  };
  // Side by side: each waits out the idle time. The time is taken before the first request: on a
  // loaded machine starting the three takes seconds, and each helper's idle time runs from its own.
  std::vector<std::unique_ptr<RunningHelperProgram>> helpers;
  const auto asked = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    helpers.push_back(std::make_unique<RunningHelperProgram>(dir / (c.name + ".stderr"), c.env));
    ASSERT_TRUE(helpers.back()->send(HELPER_REQUEST_LINE)) << c.name;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto line = helpers[i]->next_line(HELPER_ANSWER_DEADLINE + 3s);
    ASSERT_TRUE(line) << cases[i].name;
    EXPECT_EQ(*line, "{\"v\":1,\"error\":\"os\"}") << cases[i].name;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto left = 40s - (std::chrono::steady_clock::now() - asked);
    EXPECT_EQ(helpers[i]->exit_within(std::chrono::duration_cast<std::chrono::milliseconds>(left)), 0) << cases[i].name;
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 28s) << cases[i].name;
    EXPECT_EQ(helpers[i]->standard_error(), "") << cases[i].name;
  }
  EXPECT_GE(display.accepted(), 1);
}

}  // namespace
}  // namespace tembrel::app_tracker
