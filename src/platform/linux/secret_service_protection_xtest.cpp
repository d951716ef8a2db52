#include "platform/linux/secret_service_protection.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "support/session_bus.hpp"
#include "support/session_keyring.hpp"

namespace tembrel::platform {
namespace {

std::string test_key_name() { return "token-key-test-" + std::to_string(::getpid()); }

SecretServiceProtection::Options named(std::string name) { return {.attribute_value = std::move(name)}; }

constexpr auto kAnswerLimit = std::chrono::seconds(60);

// The store answers from what its own thread learnt: a first use asks the keyring and says it is
// waiting; once the thread has the answer the call is made again.
template <class Call>
auto once_answered(SecretServiceProtection& p, Call call) {
  auto first = call();
  if (first || first.error().kind != KeyringState::waiting) return first;
  EXPECT_TRUE(p.await_answer(kAnswerLimit));
  return call();
}

TEST(SecretServiceProtection, KeyLivesInTheKeyringAcrossInstances) {
  const std::string name = test_key_name();
  std::string sealed;
  {
    SecretServiceProtection p(named(name));
    auto s = once_answered(p, [&] { return p.protect("access-token-value"); });
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_TRUE(is_protected_value(*s));
    EXPECT_EQ(s->find("access-token-value"), std::string::npos);
    sealed = *s;
  }
  {
    // A new instance (as after a restart) finds the same key in the keyring.
    SecretServiceProtection p(named(name));
    auto plain = once_answered(p, [&] { return p.unprotect(sealed); });
    ASSERT_TRUE(plain) << plain.error().text;
    EXPECT_EQ(*plain, "access-token-value");
    EXPECT_EQ(p.keyring_state(), KeyringState::unlocked);
    ASSERT_TRUE(p.clear_key());
  }
  {
    // Once the key is gone the old value cannot be opened, and a new key is made on demand.
    SecretServiceProtection p(named(name));
    auto gone = once_answered(p, [&] { return p.unprotect(sealed); });
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, KeyringState::unreadable);
    auto again = once_answered(p, [&] { return p.protect("x"); });
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(*p.unprotect(*again), "x");
    ASSERT_TRUE(p.clear_key());
  }
}

TEST(SecretServiceProtection, NoSecretServiceIsAClearError) {
  // The check runs in a freshly started copy of this program (not a fork, which would inherit
  // this process's open bus connection) with a bus address nobody listens on.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = old ? old : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  EXPECT_EXIT(
      {
        SecretServiceProtection p(named(test_key_name()));
        auto r = once_answered(p, [&] { return p.protect("t"); });
        bool ok = !r && r.error().kind == KeyringState::no_provider &&
                  r.error().text.starts_with("token protection is unavailable") &&
                  p.keyring_state() == KeyringState::no_provider;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  if (old)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A prompt that nobody answers holds nobody: the calls answer at once while it is open, it is
// given up after the limit (the keyring then counts as locked), and the store's end does not
// wait for it either. Runs in a fresh copy of this program whose session bus is a bus of its own
// with the stand-in keyring alone on it; the code is where it failed, 0 when it did not.
int open_prompt_case() {
  using Clock = std::chrono::steady_clock;
  testing::SessionBus bus(testing::SessionBus::Services::none);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  testing::EndlessPromptKeyring keyring;
  if (!keyring.ready()) return 1;
  {
    SecretServiceProtection p({.attribute_value = test_key_name(), .answer_limit = std::chrono::seconds(2)});
    const auto asked = Clock::now();
    auto first = p.unprotect("tmbprot1:AAAA");
    if (first || first.error().kind != KeyringState::waiting) return 2;
    if (Clock::now() - asked > std::chrono::milliseconds(500)) return 3;
    // Still open a moment later: the calls keep answering at once, waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    if (p.keyring_state() != KeyringState::waiting || p.unprotect("tmbprot1:AAAA").error().kind != KeyringState::waiting)
      return 4;
    if (p.await_answer(kAnswerLimit) != KeyringState::locked) return 5;
    if (Clock::now() - asked < std::chrono::seconds(2)) return 6;
    auto later = p.protect("x");
    if (later || later.error().kind != KeyringState::locked) return 7;
  }
  Clock::time_point ending;
  {
    // Asked and ended while the prompt is open (the default limit is minutes away).
    SecretServiceProtection p({.attribute_value = test_key_name()});
    p.request_unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    if (p.keyring_state() != KeyringState::waiting) return 8;
    ending = Clock::now();
  }
  if (Clock::now() - ending > std::chrono::seconds(5)) return 9;
  // Both prompts were shown and given up as a member closing them would.
  if (keyring.shown() != 2 || keyring.dismissed() != 2) return 10;
  return 0;
}

TEST(SecretServiceProtection, AnUnlockPromptThatNeverCompletesIsGivenUpAfterItsLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(open_prompt_case()), ::testing::ExitedWithCode(0), "");
}

TEST(SecretServiceProtection, ADamagedKeyIsReplacedByAFreshOne) {
  const std::string name = test_key_name() + "-damaged";
  SecretServiceProtection p(named(name));
  auto before = once_answered(p, [&] { return p.protect("sealed-before"); });
  ASSERT_TRUE(before) << before.error().text;
  ASSERT_TRUE(p.store_key_text("not a key at all"));
  SecretServiceProtection after_restart(named(name));
  // What was sealed with the lost key stays unreadable, but sealing works again at once.
  EXPECT_FALSE(once_answered(after_restart, [&] { return after_restart.unprotect(*before); }));
  auto again = after_restart.protect("sealed-after");
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(*after_restart.unprotect(*again), "sealed-after");
  auto stored = after_restart.stored_key_text();
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->size(), 64u);
  EXPECT_EQ((*stored)->find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_TRUE(after_restart.clear_key());
}

TEST(SecretServiceProtection, ALockedKeyringAsksOnceUntilTheMemberAsksAgain) {
  const std::string name = test_key_name() + "-locked";
  std::string sealed;
  {
    SecretServiceProtection p(named(name));
    auto s = once_answered(p, [&] { return p.protect("value"); });
    ASSERT_TRUE(s) << s.error().text;
    sealed = *s;
  }
  SecretServiceProtection p(named(name));
  std::vector<KeyringState> told;
  std::mutex told_mu;
  p.set_state_listener([&](KeyringState s) {
    std::lock_guard lock(told_mu);
    told.push_back(s);
  });
  {
    // Left locked: this is the last case of the desktop the test runs in.
    testing::LockedKeyring locked;
    ASSERT_FALSE(locked.collection.empty());
    testing::PromptCounter prompts;
    // The first read answers at once, waiting; the prompt is the keyring thread's.
    auto first = p.unprotect(sealed);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, KeyringState::waiting);
    ASSERT_EQ(p.await_answer(kAnswerLimit), KeyringState::dismissed);
    auto after = p.unprotect(sealed);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, KeyringState::dismissed);
    // Background reads and saves after a dismissed prompt fail at once and ask nothing.
    EXPECT_FALSE(p.protect("other"));
    EXPECT_EQ(prompts.count(), 1);
    // The member asks again: one more prompt.
    p.request_unlock();
    EXPECT_EQ(p.keyring_state(), KeyringState::waiting);
    EXPECT_EQ(p.await_answer(kAnswerLimit), KeyringState::dismissed);
    EXPECT_EQ(prompts.count(), 2);
  }
  std::lock_guard lock(told_mu);
  EXPECT_EQ(told, (std::vector<KeyringState>{KeyringState::dismissed, KeyringState::waiting, KeyringState::dismissed}));
}

}  // namespace
}  // namespace tembrel::platform
