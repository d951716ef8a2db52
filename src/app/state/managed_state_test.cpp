#include <gtest/gtest.h>

#include "app/state/managed_state.hpp"

namespace tembrel::app::state {
namespace {

TEST(ManagedState, DistinctTypesWithTheirDefaults) {
  PendingUpdate pending;
  EXPECT_EQ(pending.get(), std::nullopt);
  OnlineStatusCache online;
  EXPECT_EQ(online.get(), std::nullopt);
  SignedIn signed_in{true};
  EXPECT_TRUE(signed_in.get());
}

}  // namespace
}  // namespace tembrel::app::state
