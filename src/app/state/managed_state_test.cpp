#include <gtest/gtest.h>

#include <functional>

#include "app/state/managed_state.hpp"
#include "auth/browser_sign_in_state.hpp"

namespace tembrel::app::state {
namespace {

TEST(ManagedState, DistinctTypesWithTheirDefaults) {
  PendingUpdate pending;
  EXPECT_EQ(pending.get(), std::nullopt);
  OnlineStatusCache online;
  EXPECT_EQ(online.get(), std::nullopt);
  SignedIn signed_in{true};
  EXPECT_TRUE(signed_in.get());
  auth::BrowserSignInState sign_in;
  int cancelled = 0;
  sign_in.set(std::function<void()>([&] { ++cancelled; }));
  if (auto cancel = sign_in.take()) (*cancel)();
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(sign_in.get(), std::nullopt);
}

}  // namespace
}  // namespace tembrel::app::state
