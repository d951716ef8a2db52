#include "shell/state_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tembrel::shell {
namespace {

struct PendingUpdate { std::string version; };
struct SignedIn { bool value = false; };

TEST(StateRegistry, KeepsTheFirstObjectOfEachType) {
  StateRegistry r;
  EXPECT_EQ(r.try_state<PendingUpdate>(), nullptr);
  auto first = std::make_shared<PendingUpdate>(PendingUpdate{"1.0"});
  EXPECT_TRUE(r.manage(first));
  EXPECT_FALSE(r.manage(std::make_shared<PendingUpdate>(PendingUpdate{"2.0"})));
  EXPECT_EQ(r.try_state<PendingUpdate>(), first);
  EXPECT_EQ(r.try_state<PendingUpdate>()->version, "1.0");
  // Another type is independent of it.
  EXPECT_FALSE(r.is_managed<SignedIn>());
  EXPECT_TRUE(r.manage(std::make_shared<SignedIn>()));
  EXPECT_TRUE(r.is_managed<SignedIn>());
}

TEST(StateRegistry, ConcurrentRegistrationsLeaveOneWinner) {
  StateRegistry r;
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      if (r.manage(std::make_shared<PendingUpdate>(PendingUpdate{std::to_string(i)}))) ++wins;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins.load(), 1);
  EXPECT_NE(r.try_state<PendingUpdate>(), nullptr);
}

}  // namespace
}  // namespace tembrel::shell
