#include "db/profile_auth.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "db/database.hpp"
#include "db/testing/raw_rows.hpp"
#include "platform/fake/fake_data_protection.hpp"
#include "support/temp_dir.hpp"

namespace tembrel::db {
namespace {

using tembrel::testing::TempDir;
using tembrel::testing::read_file;
using tembrel::testing::write_file;
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

struct Store {
  TempDir dir;
  std::shared_ptr<platform::FakeDataProtection> protection = std::make_shared<platform::FakeDataProtection>();
  ProfileAuthStore store;
  Store() {
    store.set_storage_root(dir.path());
    store.set_protection(protection);
  }
  fs::path file(const std::string& key) { return dir / "profiles" / key / "account.json"; }
};

TEST(ProfileAuthFile, JsonLayout) {
  EXPECT_EQ(profile_auth_json({"a\"b", "r", 1700000000, std::nullopt}),
            "{\n  \"access_token\": \"a\\\"b\",\n  \"refresh_token\": \"r\",\n  \"token_expires_at\": 1700000000,\n"
            "  \"refresh_token_expires_at\": null\n}");
}

TEST(ProfileAuthFile, SavedFileIsPrivateSealedAndReadsBack) {
  Store s;
  const ProfileAuthState state{"access-secret-123", "refresh-secret-456", 1700000000, 1800000000};
  ASSERT_TRUE(s.store.save("user-1", state));
  const std::string text = read_file(s.file("user-1"));
  EXPECT_EQ(text.find("access-secret-123"), std::string::npos);
  EXPECT_EQ(text.find("refresh-secret-456"), std::string::npos);
  EXPECT_TRUE(text.starts_with("{\n  \"access_token\": \"tmbprot1:")) << text;
  EXPECT_NE(text.find("\",\n  \"refresh_token\": \"tmbprot1:"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\",\n  \"token_expires_at\": 1700000000,\n  \"refresh_token_expires_at\": 1800000000\n}"));
  EXPECT_EQ(mode_of(s.file("user-1")), 0600u);
  EXPECT_EQ(mode_of(s.dir / "profiles"), 0700u);
  EXPECT_EQ(mode_of(s.dir / "profiles" / "user-1"), 0700u);
  auto back = s.store.read("user-1");
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, state);
  // Only account.json remains in the folder (the temporary file was renamed).
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(s.dir / "profiles" / "user-1")) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(ProfileAuthFile, WithoutProtectionNothingIsWritten) {
  Store s;
  s.protection->set_unavailable("no keyring here");
  auto r = s.store.save("user-1", {"a", "r", {}, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no keyring here");
  EXPECT_FALSE(fs::exists(s.file("user-1")));

  ProfileAuthStore bare;
  bare.set_storage_root(s.dir.path());
  auto r2 = bare.save("user-1", {"a", "r", {}, {}});
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().starts_with("token protection is unavailable")) << r2.error();
  EXPECT_FALSE(fs::exists(s.file("user-1")));
}

TEST(ProfileAuthFile, PlainLegacyValuesReadAndAreSealedOnTheNextSave) {
  Store s;
  write_file(s.file("u"), "{\"refresh_token\": \"r0\", \"access_token\": \"a0\", \"extra\": [1]}");
  auto r = s.store.read("u");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, (ProfileAuthState{"a0", "r0", std::nullopt, std::nullopt}));
  ASSERT_TRUE(s.store.save("u", **r));
  const std::string text = read_file(s.file("u"));
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("\"a0\""), std::string::npos);
}

TEST(ProfileAuthFile, InvalidFilesAreErrorsNotAbsence) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"access_token\": \"a\", \"refresh_token\": \"r\"}"},
      {"trailing text", "{\"access_token\": \"a\", \"refresh_token\": \"r\"} {}"},
      {"no refresh token", "{\"access_token\": \"a\"}"},
      {"expiry as string", "{\"access_token\": \"a\", \"refresh_token\": \"r\", \"token_expires_at\": \"1\"}"},
      {"expiry with fraction", "{\"access_token\": \"a\", \"refresh_token\": \"r\", \"token_expires_at\": 1.5}"},
      {"token twice", "{\"access_token\": \"a\", \"access_token\": \"b\", \"refresh_token\": \"r\"}"},
      {"token as number", "{\"access_token\": 1, \"refresh_token\": \"r\"}"},
      {"damaged sealed value", "{\"access_token\": \"tmbprot1:AAAA\", \"refresh_token\": \"r\"}"},
      {"not utf-8", "{\"access_token\": \"\xc3\x28\", \"refresh_token\": \"r\"}"},
  };
  for (const auto& [name, content] : cases) {
    Store s;
    write_file(s.file("u"), content);
    auto r = s.store.read("u");
    EXPECT_FALSE(r) << name;
  }
  // Every fault of the text names its line and column, never the text itself.
  const std::vector<std::pair<std::string, std::string>> placed = {
      {"{\n  \"access_token\": \"secret\",\n  \"refresh_token\": 7\n}",
       "parse error at line 3, column 20: invalid type: integer `7`, expected a string"},
      {"{\"access_token\": \"secret\",\n \"access_token\": \"b\", \"refresh_token\": \"r\"}",
       "parse error at line 2, column 15: duplicate field `access_token`"},
      {"{\"access_token\": \"secret\", \"refresh_token\": \"r\", \"token_expires_at\": 1.5}",
       "parse error at line 1, column 72: invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& [content, want] : placed) {
    Store p;
    write_file(p.file("u"), content);
    EXPECT_EQ(p.store.read("u").error().text, want) << content;
  }
  Store s;
  write_file(s.file("u"), "{\"access_token\": \"a\", \"refresh_token\": \"r\", \"token_expires_at\": null}");
  auto ok = s.store.read("u");
  ASSERT_TRUE(ok && *ok);
  EXPECT_FALSE((*ok)->token_expires_at);
  EXPECT_FALSE((*ok)->refresh_token_expires_at);
}

TEST(ProfileAuthFile, FifoInPlaceOfTheFileIsAnErrorWithoutWaiting) {
  Store s;
  std::expected<std::optional<ProfileAuthState>, TokenReadError> r;
  EXPECT_TRUE(tembrel::testing::returns_without_a_writer(s.file("u"), [&] { r = s.store.read("u"); }));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "not a regular file");
  EXPECT_FALSE(r.error().keyring);
}

TEST(ProfileAuthFile, KeysMustBeOnePlainComponent) {
  Store s;
  write_file(s.dir / "account.json", "{\"access_token\": \"outside\", \"refresh_token\": \"r\"}");
  for (const std::string& key : std::vector<std::string>{"", ".", "..", "...", " ", ". .", "a/b", "../x", "a\\b", "c:d", "tab\there", std::string("nul\0x", 5)}) {
    EXPECT_FALSE(is_plain_profile_key(key)) << key;
    EXPECT_FALSE(s.store.profile_account_path(key)) << key;
    EXPECT_FALSE(s.store.read(key)) << key;
    EXPECT_FALSE(s.store.save(key, {"a", "r", {}, {}})) << key;
    EXPECT_FALSE(s.store.remove(key)) << key;
  }
  EXPECT_TRUE(fs::exists(s.dir / "account.json"));
  EXPECT_FALSE(fs::exists(s.dir / "profiles"));
  for (const std::string key : {"u-1", "6f1c.x", "a b", "é"}) EXPECT_TRUE(is_plain_profile_key(key)) << key;
}

TEST(ProfileAuthFile, StorageRootIsSetOnce) {
  TempDir a, b;
  ProfileAuthStore store;
  auto before = store.read("u");
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().text, "profile auth storage root is not initialized");
  EXPECT_EQ(store.remove("u").error(), "profile auth storage root is not initialized");
  store.set_storage_root(a.path());
  store.set_storage_root(b.path());
  EXPECT_EQ(*store.profile_account_path("u"), a / "profiles" / "u" / "account.json");
}

TEST(ProfileAuthFile, RemoveIsQuietForMissingFilesAndWorksOnReadOnlyOnes) {
  Store s;
  EXPECT_TRUE(s.store.remove("nobody"));
  ASSERT_TRUE(s.store.save("u", {"a", "r", {}, {}}));
  ::chmod(s.file("u").c_str(), 0400);
  EXPECT_TRUE(s.store.remove("u"));
  EXPECT_FALSE(fs::exists(s.file("u")));
  EXPECT_TRUE(fs::exists(s.dir / "profiles" / "u"));
}

TEST(StoreUserTokens, WritesTheFileThenBlanksTheRow) {
  Store s;
  auto pool = open_database_in(s.dir / "db", util::system_clock());
  ASSERT_TRUE(pool);
  ASSERT_TRUE((*pool)->execute(
      "INSERT INTO users (remote_id, email, name, access_token, refresh_token, created_at, token_expires_at) "
      "VALUES ('u', 'e', 'n', 'old-a', 'old-r', 't', 5)"));
  ASSERT_TRUE(store_user_tokens(**pool, "u", {"new-a", "new-r", 9, {}}, s.store));
  auto row = db::testing::fetch_optional(**pool, "SELECT access_token || '|' || refresh_token || '|' || IFNULL(token_expires_at, 'NULL') FROM users");
  EXPECT_EQ(std::get<std::string>((**row)[0]), "||NULL");
  EXPECT_EQ((*s.store.read("u"))->access_token, "new-a");

  // No row for the key: the file is still written.
  ASSERT_TRUE(store_user_tokens(**pool, "ghost", {"g", "h", {}, {}}, s.store));
  EXPECT_TRUE(fs::exists(s.file("ghost")));

  // The file cannot be written: an invalid-data error and the row untouched.
  ASSERT_TRUE((*pool)->execute("UPDATE users SET access_token = 'keep'"));
  s.protection->set_unavailable("no keyring");
  auto r = store_user_tokens(**pool, "u", {"x", "y", {}, {}}, s.store);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "encountered unexpected or invalid data: no keyring");
  auto kept = db::testing::fetch_optional(**pool, "SELECT access_token FROM users WHERE remote_id = 'u'");
  EXPECT_EQ(std::get<std::string>((**kept)[0]), "keep");
}

}  // namespace
}  // namespace tembrel::db
