#include "auth/browser_sign_in_state.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tembrel::auth {
namespace {

TEST(BrowserSignInState, EmptyUntilSetAndTakenOnce) {
  BrowserSignInState sign_in;
  EXPECT_EQ(sign_in.get(), std::nullopt);
  int cancelled = 0;
  sign_in.set(std::function<void()>([&] { ++cancelled; }));
  if (auto cancel = sign_in.take()) (*cancel)();
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(sign_in.get(), std::nullopt);
}

}  // namespace
}  // namespace tembrel::auth
