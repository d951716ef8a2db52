#include "platform/linux/secret_service_protection.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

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

}  // namespace
}  // namespace tembrel::platform
