// The real tembrel-helper, driven through its pipes.
#include <gtest/gtest.h>

#include <thread>

#include "app_tracker/helper_source.hpp"
#include "app_tracker/sampling/helper_protocol.hpp"
#include "platform/child_process.hpp"

namespace tembrel::app_tracker {
namespace {

using namespace std::chrono_literals;
using sampling::HELPER_REQUEST_LINE;

class HelperProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = platform::ChildProcess::spawn(TEMBREL_HELPER_BINARY);
    ASSERT_TRUE(c) << c.error().message();
    child_ = std::move(*c);
    lines_ = std::make_shared<HelperLineQueue>();
    reader_ = std::thread([fd = child_.take_stdout(), q = lines_]() mutable { read_helper_lines(std::move(fd), q); });
  }
  void TearDown() override {
    if (child_.try_wait().value_or(std::optional<int>{1}) == std::nullopt) {
      (void)child_.kill();
      (void)child_.wait();
    }
    lines_->consumer_gone();
    reader_.join();
  }
  bool send(std::string_view bytes) { return platform::write_all(child_.stdin_pipe().get(), bytes).has_value(); }
  // The next answer line, or nothing within `limit`.
  std::optional<std::string> next_line(std::chrono::milliseconds limit = 3000ms) {
    sampling::LineSplitter::Line l;
    if (lines_->pop_for(limit, l) != HelperLineQueue::Pop::Line) return std::nullopt;
    return l.text;
  }
  // Its exit code once it ended within `limit` (reaped), nothing while it still runs.
  std::optional<int> exit_within(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto r = child_.try_wait();
      if (!r) return std::nullopt;
      if (*r) return **r;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  platform::ChildProcess child_;
  std::shared_ptr<HelperLineQueue> lines_;
  std::thread reader_;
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
  child_.stdin_pipe().reset();
  EXPECT_EQ(exit_within(3000ms), 0);
}

TEST_F(HelperProgramTest, LastLineWithoutLineFeedIsStillAnswered) {
  ASSERT_TRUE(send(HELPER_REQUEST_LINE.substr(0, 26)));
  child_.stdin_pipe().reset();
  EXPECT_TRUE(next_line());
  EXPECT_EQ(exit_within(3000ms), 0);
}

TEST_F(HelperProgramTest, BadUtf8EndsItWithCodeZeroWithoutAnswer) {
  ASSERT_TRUE(send("{\"v\":1,\"request\":\"sa\xffmple\"}\n"));
  EXPECT_EQ(exit_within(3000ms), 0);
  EXPECT_FALSE(next_line(100ms));
}

TEST_F(HelperProgramTest, ClosedOutputEndsItWithCodeZeroNotASignal) {
  lines_->consumer_gone();  // the reader stops at its next line and closes the read end
  ASSERT_TRUE(send(HELPER_REQUEST_LINE));
  // Waited for, not slept on: a slow start would otherwise let every answer into the pipe
  // before the reader closed it, and the helper would go on waiting for input.
  sampling::LineSplitter::Line none;
  ASSERT_EQ(lines_->pop_for(10s, none), HelperLineQueue::Pop::Disconnected) << "the first answer closed the read end";
  // The next answers meet the closed pipe.
  (void)send(HELPER_REQUEST_LINE);
  (void)send(HELPER_REQUEST_LINE);
  const auto code = exit_within(3000ms);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(child_.ended_by_signal());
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

}  // namespace
}  // namespace tembrel::app_tracker
