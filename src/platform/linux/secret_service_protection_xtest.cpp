#include "platform/linux/secret_service_protection.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/session_keyring.hpp"

namespace tembrel::platform {
namespace {

std::string test_key_name() { return "token-key-test-" + std::to_string(::getpid()); }

TEST(SecretServiceProtection, KeyLivesInTheKeyringAcrossInstances) {
  const std::string name = test_key_name();
  std::string sealed;
  {
    SecretServiceProtection p(name);
    auto s = p.protect("access-token-value");
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(is_protected_value(*s));
    EXPECT_EQ(s->find("access-token-value"), std::string::npos);
    sealed = *s;
  }
  {
    // A new instance (as after a restart) finds the same key in the keyring.
    SecretServiceProtection p(name);
    auto plain = p.unprotect(sealed);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, "access-token-value");
    ASSERT_TRUE(p.clear_key());
  }
  {
    // Once the key is gone the old value cannot be opened, and a new key is made on demand.
    SecretServiceProtection p(name);
    EXPECT_FALSE(p.unprotect(sealed));
    auto again = p.protect("x");
    ASSERT_TRUE(again) << again.error();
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
        SecretServiceProtection p(test_key_name());
        auto r = p.protect("t");
        bool ok = !r && r.error().starts_with("token protection is unavailable");
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  if (old)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(SecretServiceProtection, ADamagedKeyIsReplacedByAFreshOne) {
  const std::string name = test_key_name() + "-damaged";
  SecretServiceProtection p(name);
  auto before = p.protect("sealed-before");
  ASSERT_TRUE(before) << before.error();
  ASSERT_TRUE(p.store_key_text("not a key at all"));
  SecretServiceProtection after_restart(name);
  // What was sealed with the lost key stays unreadable, but sealing works again at once.
  EXPECT_FALSE(after_restart.unprotect(*before));
  auto again = after_restart.protect("sealed-after");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*after_restart.unprotect(*again), "sealed-after");
  auto stored = after_restart.stored_key_text();
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->size(), 64u);
  EXPECT_EQ((*stored)->find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_TRUE(after_restart.clear_key());
}

TEST(SecretServiceProtection, ALockedKeyringAsksOnceUntilTheMemberSignsInAgain) {
  const std::string name = test_key_name() + "-locked";
  std::string sealed;
  {
    SecretServiceProtection p(name);
    auto s = p.protect("value");
    ASSERT_TRUE(s) << s.error();
    sealed = *s;
  }
  SecretServiceProtection p(name);
  {
    // Left locked: this is the last case of the desktop the test runs in.
    testing::LockedKeyring locked;
    ASSERT_FALSE(locked.collection.empty());
    testing::PromptCounter prompts;
    auto first = p.unprotect(sealed);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "token protection is unavailable (the login keyring is locked)");
    // Background reads and saves after a dismissed prompt fail at once and ask nothing.
    EXPECT_FALSE(p.unprotect(sealed));
    EXPECT_FALSE(p.protect("other"));
    EXPECT_EQ(prompts.count(), 1);
    // A new sign-in may ask once more.
    p.allow_unlock_prompt();
    EXPECT_FALSE(p.protect("other"));
    EXPECT_EQ(prompts.count(), 2);
  }
}

}  // namespace
}  // namespace tembrel::platform
