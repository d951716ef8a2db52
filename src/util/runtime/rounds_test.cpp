#include "util/runtime/rounds.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tembrel::util::runtime {
namespace {

using namespace std::chrono_literals;

// What a waiter is given depends on where the loop stands when it wakes it.
TEST(Rounds, OnlyARoundBegunAfterTheWakeAnswersIt) {
  Rounds rounds;
  // Nobody runs a round: the wait ends at its limit.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(rounds.wake_and_wait([] {}, 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);

  // The wake starts a round, which ends: answered.
  std::thread loop;
  EXPECT_TRUE(rounds.wake_and_wait(
      [&] {
        loop = std::thread([&] {
          rounds.began();
          rounds.ended();
        });
      },
      10s));
  loop.join();

  // A round under way at the wake ends without answering; the next one answers.
  rounds.began();
  std::atomic<int> answers{-1};
  std::thread waiter([&] { answers = rounds.wake_and_wait([] {}, 10s) ? 1 : 0; });
  std::this_thread::sleep_for(50ms);
  rounds.ended();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(answers.load(), -1) << "the round that was under way does not count";
  rounds.began();
  rounds.ended();
  waiter.join();
  EXPECT_EQ(answers.load(), 1);
}

}  // namespace
}  // namespace tembrel::util::runtime
