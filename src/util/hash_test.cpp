#include <gtest/gtest.h>

#include <set>

#include "util/base64.hpp"
#include "util/crypto.hpp"
#include "util/fnv.hpp"
#include "util/uuid.hpp"

namespace tembrel::util {
namespace {

TEST(Hashes, KnownVectors) {
  EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(sha384("abc")),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ull);
  EXPECT_EQ(fnv1a_64("/home/tester/.local/share/io.tembrel.app") % 300, 32u);
  EXPECT_EQ(fnv1a_64("projects:/home/tester/.local/share/io.tembrel.app") % 1800, 1126u);
}

TEST(Base64, EncodesBothAlphabets) {
  struct Case {
    std::string in, std_text, url_text;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.in), c.std_text);
    EXPECT_EQ(base64url_encode(c.in), c.url_text);
    auto a = base64_decode(c.std_text);
    ASSERT_TRUE(a);
    EXPECT_EQ(std::string(a->begin(), a->end()), c.in);
    auto b = base64url_decode(c.url_text);
    ASSERT_TRUE(b);
    EXPECT_EQ(std::string(b->begin(), b->end()), c.in);
  }
  // 32 random bytes make a 43-character verifier.
  EXPECT_EQ(base64url_encode(random_bytes(32)).size(), 43u);
}

TEST(Base64, RefusesMalformedText) {
  for (const char* bad : {"Zg=", "Z", "Zm9v!", "Zm 9v", "Zh==", "-_-_", "Zg==Zg=="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
  for (const char* bad : {"+/+/", "Zh", "Z", "Zm9v\n"}) EXPECT_FALSE(base64url_decode(bad)) << bad;
}

TEST(Uuid, VersionFourLowercase) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string u = new_uuid_v4();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_TRUE(is_uuid(u));
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    for (char c : u) EXPECT_FALSE(c >= 'A' && c <= 'Z') << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_TRUE(is_uuid("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
  for (const char* bad : {"", "3f2504e0-4f89-11d3-9a0c-0305e82c330", "3f2504e0x4f89-11d3-9a0c-0305e82c3301",
                          "3f2504e0-4f89-11d3-9a0c-0305e82c330g", "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"})
    EXPECT_FALSE(is_uuid(bad)) << bad;
}

TEST(Uuid, TheFourUsualFormsAndNothingElse) {
  const std::pair<std::string, bool> cases[] = {
      {"6f1c1d5e-2b7a-4c8e-9d3f-0a1b2c3d4e5f", true},
      {"6F1C1D5E-2B7A-4C8E-9D3F-0A1B2C3D4E5F", true},
      {"6f1c1d5e2b7a4c8e9d3f0a1b2c3d4e5f", true},
      {"{6f1c1d5e-2b7a-4c8e-9d3f-0a1b2c3d4e5f}", true},
      {"urn:uuid:6f1c1d5e-2b7a-4c8e-9d3f-0a1b2c3d4e5f", true},
      {"", false},
      {"org-1", false},
      {"6f1c1d5e-2b7a-4c8e-9d3f-0a1b2c3d4e5", false},
      {"6f1c1d5e2b7a4c8e9d3f0a1b2c3d4e5g", false},
      {"6f1c1d5e2b7a4c8e9d3f0a1b2c3d4e5", false},
      {"{6f1c1d5e-2b7a-4c8e-9d3f-0a1b2c3d4e5f", false},
      {"{6f1c1d5e2b7a4c8e9d3f0a1b2c3d4e5f}", false},
      {"URN:UUID:6f1c1d5e-2b7a-4c8e-9d3f-0a1b2c3d4e5f", false},
      {" 6f1c1d5e-2b7a-4c8e-9d3f-0a1b2c3d4e5f", false},
      {"6f1c1d5e-2b7a-4c8e-9d3f-0a1b2c3d4e5f/../x", false},
      {"6f1c1d5e+2b7a-4c8e-9d3f-0a1b2c3d4e5f", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_uuid_any_form(text), ok) << text;
}

}  // namespace
}  // namespace tembrel::util
