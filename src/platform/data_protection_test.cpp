#include "platform/data_protection.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_data_protection.hpp"

namespace tembrel::platform {
namespace {

TEST(DataProtection, SealedValuesOpenOnlyWithTheirKeyAndIntact) {
  const std::string key(32, 'k');
  auto sealed = seal_with_key(key, "secret token");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(is_protected_value(*sealed));
  EXPECT_EQ(sealed->find("secret"), std::string::npos);
  EXPECT_NE(*seal_with_key(key, "secret token"), *sealed);  // a fresh nonce each time
  EXPECT_EQ(*open_with_key(key, *sealed), "secret token");
  EXPECT_EQ(*open_with_key(key, *seal_with_key(key, "")), "");

  EXPECT_FALSE(open_with_key(std::string(32, 'x'), *sealed));
  std::string flipped = *sealed;
  // A character well inside the text (the last ones may carry only padding bits).
  const std::size_t at = kProtectedMarker.size() + 10;
  flipped[at] = flipped[at] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(open_with_key(key, flipped));
  EXPECT_FALSE(open_with_key(key, std::string(kProtectedMarker) + "!!!!"));
  EXPECT_FALSE(open_with_key(key, "plain"));
  EXPECT_FALSE(seal_with_key("short", "x"));
}

TEST(DataProtection, FakeCanBeUnavailable) {
  FakeDataProtection fake;
  auto s = fake.protect("t");
  ASSERT_TRUE(s);
  fake.set_unavailable("no keyring");
  EXPECT_EQ(fake.protect("t").error().text, "no keyring");
  EXPECT_EQ(fake.unprotect(*s).error().kind, KeyringState::no_provider);
  fake.set_available();
  EXPECT_EQ(*fake.unprotect(*s), "t");
}

}  // namespace
}  // namespace tembrel::platform
