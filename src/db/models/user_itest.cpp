#include "db/models/user.hpp"

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "db/testing/raw_rows.hpp"
#include "platform/fake/fake_data_protection.hpp"
#include "support/temp_dir.hpp"

namespace tembrel::db::models {
namespace {

using tembrel::testing::TempDir;
using tembrel::testing::read_file;
using tembrel::testing::write_file;
namespace fs = std::filesystem;

struct Fixture {
  TempDir dir;
  std::shared_ptr<platform::FakeDataProtection> protection = std::make_shared<platform::FakeDataProtection>();
  ProfileAuthStore store;
  std::shared_ptr<Pool> pool;
  Fixture() {
    store.set_storage_root(dir.path());
    store.set_protection(protection);
    auto p = open_database_in(dir.path(), util::system_clock());
    EXPECT_TRUE(p) << p.error().text();
    pool = *p;
  }
  void exec(const std::string& sql) {
    auto c = pool->acquire();
    auto r = (*c)->execute_script(sql);
    ASSERT_TRUE(r) << r.error().text();
  }
  std::string row_tokens(const std::string& remote_id) {
    auto r = db::testing::fetch_optional(*pool,
        "SELECT access_token || '|' || refresh_token || '|' || IFNULL(token_expires_at, 'NULL') || '|' || "
        "IFNULL(refresh_token_expires_at, 'NULL') FROM users WHERE remote_id = ?",
        {remote_id});
    return std::get<std::string>((**r)[0]);
  }
};

constexpr const char* kInsert =
    "INSERT INTO users (id, remote_id, email, name, access_token, refresh_token, created_at, is_active, last_used_at, "
    "token_expires_at, refresh_token_expires_at) VALUES ";

TEST(CurrentUser, PicksTheMostRecentActiveProfile) {
  struct Case {
    std::string name;
    std::string rows;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"no active row", "(1, 'a', 'e', 'n', '', '', 't', 0, NULL, NULL, NULL)", std::nullopt},
      {"null last use loses", "(1, 'a', 'e', 'n', '', '', 't', 1, '2024-01-02', NULL, NULL), (2, 'b', 'e', 'n', '', '', 't', 1, NULL, NULL, NULL)", 1},
      {"equal times: higher id", "(1, 'a', 'e', 'n', '', '', 't', 1, '2024-01-02', NULL, NULL), (2, 'b', 'e', 'n', '', '', 't', 1, '2024-01-02', NULL, NULL)", 2},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.exec(std::string(kInsert) + c.rows);
    for (const char* key : {"a", "b"}) ASSERT_TRUE(f.store.save(key, {std::string("tok-") + key, "r", 1, 2}));
    auto u = load_current_user(*f.pool, f.store);
    ASSERT_TRUE(u) << u.error().text();
    ASSERT_EQ(u->has_value(), c.expected.has_value()) << c.name;
    if (c.expected) {
      EXPECT_EQ((*u)->id, *c.expected) << c.name;
      EXPECT_EQ((*u)->access_token, "tok-" + (*u)->remote_id);
      EXPECT_EQ((*u)->token_expires_at, 1);
    }
  }
}

TEST(CurrentUser, TokenFileOutcomes) {
  {
    Fixture f;  // an empty access token in the file means signed out
    f.exec(std::string(kInsert) + "(1, 'a', 'e', 'n', '', '', 't', 1, NULL, NULL, NULL)");
    ASSERT_TRUE(f.store.save("a", {"", "still-refresh", {}, {}}));
    auto u = load_current_user(*f.pool, f.store);
    ASSERT_TRUE(u);
    EXPECT_FALSE(*u);
  }
  {
    Fixture f;  // blank row, no file
    f.exec(std::string(kInsert) + "(1, 'a', 'e', 'n', '', '', 't', 1, NULL, NULL, NULL)");
    auto u = load_current_user(*f.pool, f.store);
    ASSERT_TRUE(u);
    EXPECT_FALSE(*u);
    EXPECT_FALSE(fs::exists(f.dir / "profiles"));
  }
  {
    Fixture f;  // a damaged file is an error
    f.exec(std::string(kInsert) + "(1, 'a', 'e', 'n', '', '', 't', 1, NULL, NULL, NULL)");
    write_file(f.dir / "profiles" / "a" / "account.json", "{\"access_token\": \"x\"}");
    auto u = load_current_user(*f.pool, f.store);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().text(), "encountered unexpected or invalid data: parse error at line 1, column 21: missing field `refresh_token`");
  }
  {
    Fixture f;
    f.exec(std::string(kInsert) + "(1, 'a', 'e', 'n', '', '', 't', 1, NULL, NULL, NULL)");
    ProfileAuthStore unset;
    auto u = load_current_user(*f.pool, unset);
    ASSERT_FALSE(u);
    EXPECT_TRUE(u.error().text().ends_with("profile auth storage root is not initialized"));
  }
}

TEST(CurrentUser, LegacyTokensMoveOutOfTheTable) {
  struct Case {
    std::string access, refresh;
  };
  for (const auto& c : std::vector<Case>{{"acc-legacy", "ref-legacy"}, {"", "ref-only"}}) {
    Fixture f;
    f.exec(std::string(kInsert) + "(1, 'a', 'e', 'n', '" + c.access + "', '" + c.refresh + "', 't', 1, NULL, 111, 222)");
    auto first = load_current_user(*f.pool, f.store);
    ASSERT_TRUE(first && *first) << (first ? "nothing" : first.error().text());
    EXPECT_EQ((*first)->access_token, c.access);
    EXPECT_EQ((*first)->refresh_token, c.refresh);
    EXPECT_EQ((*first)->token_expires_at, 111);
    EXPECT_EQ(f.row_tokens("a"), "||NULL|NULL");
    auto file = f.store.read("a");
    ASSERT_TRUE(file && *file);
    EXPECT_EQ(**file, (ProfileAuthState{c.access, c.refresh, 111, 222}));
    const std::string on_disk = read_file(f.dir / "profiles" / "a" / "account.json");
    EXPECT_EQ(on_disk.find("ref-"), std::string::npos);

    auto second = load_current_user(*f.pool, f.store);
    ASSERT_TRUE(second);
    if (c.access.empty()) {
      EXPECT_FALSE(*second);  // the file now says signed out
    } else {
      ASSERT_TRUE(*second);
      EXPECT_EQ((*second)->access_token, c.access);
      EXPECT_EQ((*second)->refresh_token_expires_at, 222);
    }
  }
}

TEST(CurrentUser, LegacyMoveFailsWithoutProtectionAndKeepsTheRow) {
  Fixture f;
  f.exec(std::string(kInsert) + "(1, 'a', 'e', 'n', 'acc', 'ref', 't', 1, NULL, NULL, NULL)");
  f.protection->set_unavailable("no keyring");
  auto u = load_current_user(*f.pool, f.store);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().text(), "encountered unexpected or invalid data: no keyring");
  EXPECT_EQ(f.row_tokens("a"), "acc|ref|NULL|NULL");
}

TEST(UserFromRow, NamesTheBadColumn) {
  Fixture f;
  auto c = f.pool->acquire();
  struct Case {
    std::string sql, column;
  };
  const std::vector<Case> cases = {
      {"SELECT 1 AS id", "remote_id"},
      {"SELECT * FROM (SELECT 1 AS id, NULL AS remote_id)", "remote_id"},
      {"SELECT 'x' AS id", "id"},
  };
  for (const auto& cs : cases) {
    auto st = (*c)->prepare(cs.sql);
    ASSERT_TRUE(st && *st->step());
    auto u = user_from_row(*st);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().kind, Error::Kind::ColumnDecode);
    EXPECT_EQ(u.error().column, cs.column) << cs.sql;
  }
}

TEST(UpdateUserProfile, WritesServerFieldsOnly) {
  Fixture f;
  f.exec(std::string(kInsert) + "(1, 'a', 'e', 'n', '', '', 't', 1, '2024-05-05', NULL, NULL)");
  f.exec("UPDATE users SET avatar = 'pic', member_id = 'm'");
  User u;
  u.id = 1;
  u.email = "new@e";
  u.name = "New";
  u.role = "ADMIN";
  u.org_id = "org";
  ASSERT_TRUE(update_user_profile(*f.pool, u));
  auto r = db::testing::fetch_optional(*f.pool,
      "SELECT email || '|' || name || '|' || IFNULL(avatar, 'NULL') || '|' || role || '|' || org_id || '|' || "
      "IFNULL(member_id, 'NULL') || '|' || last_used_at || '|' || is_active || '|' || remote_id FROM users");
  EXPECT_EQ(std::get<std::string>((**r)[0]), "new@e|New|NULL|ADMIN|org|NULL|2024-05-05|1|a");
  u.last_used_at = "2025-01-01";
  ASSERT_TRUE(update_user_profile(*f.pool, u));
  auto r2 = db::testing::fetch_optional(*f.pool, "SELECT last_used_at FROM users");
  EXPECT_EQ(std::get<std::string>((**r2)[0]), "2025-01-01");
}

TEST(DisplayName, Rules) {
  using O = std::optional<std::string>;
  struct Case {
    O name, first, last;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"  Ann  ", "X", "Y", "Ann"},
      {" \t", " Ann ", "\u00a0Lee ", "Ann Lee"},
      {std::nullopt, std::nullopt, "  Lee ", "Lee"},
      {std::nullopt, "Ann", std::nullopt, "Ann"},
      {"", " ", "\u3000", ""},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(remote_user_display_name({c.name, c.first, c.last}), c.expected);
}

TEST(Deactivate, RemovesTokenFilesAndClearsActiveRows) {
  Fixture f;
  f.exec(std::string(kInsert) +
         "(1, 'a', 'e', 'n', 'x', 'y', 't', 1, NULL, 3, 4), (2, 'b', 'e', 'n', '', '', 't', 1, NULL, NULL, NULL), "
         "(3, 'c', 'e', 'n', '', '', 't', 0, NULL, NULL, NULL)");
  ASSERT_TRUE(f.store.save("a", {"a1", "a2", {}, {}}));
  ASSERT_TRUE(f.store.save("c", {"c1", "c2", {}, {}}));
  // b's token file cannot be removed (a folder stands in its place); sign-out goes on.
  fs::create_directories(f.dir / "profiles" / "b" / "account.json" / "x");
  ASSERT_TRUE(deactivate_active_users(*f.pool, f.store));
  EXPECT_FALSE(fs::exists(f.dir / "profiles" / "a" / "account.json"));
  EXPECT_TRUE(fs::exists(f.dir / "profiles" / "c" / "account.json"));
  auto rows = db::testing::fetch_all(*f.pool, "SELECT id, is_active, access_token, IFNULL(token_expires_at, 'NULL') FROM users ORDER BY id");
  ASSERT_EQ(rows->size(), 3u);
  for (const auto& r : *rows) {
    EXPECT_EQ(std::get<std::int64_t>(r[1]), 0);
    EXPECT_EQ(std::get<std::string>(r[2]), "");
    EXPECT_EQ(std::get<std::string>(r[3]), "NULL");
  }
  auto none = load_current_user(*f.pool, f.store);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(deactivate_active_users(*f.pool, f.store));  // nothing active: still success
}

}  // namespace
}  // namespace tembrel::db::models
