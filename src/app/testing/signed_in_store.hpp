#pragma once
// Test fixture: a real store in a temporary folder with token files sealed by the fake
// protection, in which a test signs a profile in (or leaves everybody signed out).
#include <memory>
#include <optional>
#include <string>

#include "db/database.hpp"
#include "db/profile_auth.hpp"
#include "platform/fake/fake_data_protection.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tembrel::app::testing {

class SignedInStore {
 public:
  SignedInStore() {
    store_.set_storage_root(dir_.path());
    store_.set_protection(std::make_shared<platform::FakeDataProtection>());
    auto opened = db::open_database_in(dir_.path(), util::system_clock());
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    if (opened) pool_ = *opened;
  }

  const tembrel::testing::TempDir& dir() const { return dir_; }
  const db::ProfileAuthStore& store() const { return store_; }
  db::Pool& pool() { return *pool_; }
  std::shared_ptr<db::Pool> pool_ptr() { return pool_; }

  // Stores profile `id` as the only active one, with a token file.
  void sign_in(std::int64_t id, const std::string& remote_id = "user-1",
               const std::optional<std::string>& org_id = std::nullopt) {
    ASSERT_TRUE(store_.save(remote_id, db::ProfileAuthState{"access-" + remote_id, "refresh", std::nullopt, std::nullopt}));
    exec("UPDATE users SET is_active = 0");
    auto r = pool_->execute(
        "INSERT INTO users (id, remote_id, email, name, access_token, refresh_token, created_at, org_id, is_active, "
        "last_used_at) VALUES (?, ?, 'm@example.com', 'Member', '', '', '2024-01-01T00:00:00Z', ?, 1, "
        "'2024-01-01T00:00:00Z')",
        {id, remote_id, db::opt(org_id)});
    ASSERT_TRUE(r) << r.error().text();
  }

  void exec(const std::string& sql) {
    auto conn = pool_->acquire();
    ASSERT_TRUE(conn);
    auto r = (**conn).execute_script(sql);
    ASSERT_TRUE(r) << r.error().text() << "\n" << sql;
  }

  std::int64_t count(const std::string& table) {
    auto row = pool_->fetch_optional("SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(row && *row);
    return row && *row ? std::get<std::int64_t>((**row)[0]) : -1;
  }

 private:
  tembrel::testing::TempDir dir_;
  db::ProfileAuthStore store_;
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace tembrel::app::testing
