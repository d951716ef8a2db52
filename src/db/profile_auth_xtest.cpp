#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "db/profile_auth.hpp"
#include "platform/linux/secret_service_protection.hpp"
#include "support/temp_dir.hpp"

namespace tembrel::db {
namespace {

platform::SecretServiceProtection::Options keyring_key() {
  return {.attribute_value = "token-key-dbtest-" + std::to_string(::getpid())};
}

TEST(ProfileAuthWithKeyring, TokensAreSealedByTheUsersKeyring) {
  tembrel::testing::TempDir dir;
  auto protection = std::make_shared<platform::SecretServiceProtection>(keyring_key());
  ProfileAuthStore store;
  store.set_storage_root(dir.path());
  store.set_protection(protection);
  const ProfileAuthState state{"keyring-access-token", "keyring-refresh-token", 1, 2};
  // The first save asks the keyring's thread for the key and answers at once; once it has it, saves go.
  (void)store.save("u-1", state);
  ASSERT_TRUE(protection->await_answer(std::chrono::seconds(60)));
  ASSERT_TRUE(store.save("u-1", state));
  const std::string text = tembrel::testing::read_file(dir / "profiles" / "u-1" / "account.json");
  EXPECT_EQ(text.find("keyring-"), std::string::npos) << text;

  // Another store (as in the next run of the program) reads it through the same keyring.
  ProfileAuthStore next;
  next.set_storage_root(dir.path());
  auto again = std::make_shared<platform::SecretServiceProtection>(keyring_key());
  next.set_protection(again);
  ASSERT_FALSE(next.read("u-1"));
  ASSERT_TRUE(again->await_answer(std::chrono::seconds(60)));
  auto back = next.read("u-1");
  ASSERT_TRUE(back && *back) << (back ? "nothing" : back.error().text);
  EXPECT_EQ(**back, state);
  ASSERT_TRUE(protection->clear_key());
}

}  // namespace
}  // namespace tembrel::db
