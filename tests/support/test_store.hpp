#pragma once
// A real store in a temporary folder: the SQLite file opened as the program opens it (migrations run)
// with the clock the test gives, the profiles' token files sealed by the fake protection, and short
// ways to put rows in and read them back. Every call that fails throws with SQLite's error.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "db/profile_auth.hpp"
#include "platform/fake/fake_data_protection.hpp"
#include "support/store_rows.hpp"
#include "support/temp_dir.hpp"
#include "util/clock.hpp"

namespace tembrel::testing {

class TestStore {
 public:
  explicit TestStore(std::shared_ptr<const util::Clock> clock = util::system_clock(),
                     const std::string& prefix = "tembrel-test");

  const TempDir& dir() const { return dir_; }
  db::Pool& pool() { return *pool_; }
  std::shared_ptr<db::Pool> shared_pool() { return pool_; }
  const std::shared_ptr<const util::Clock>& clock() const { return clock_; }
  // The token files of this store's profiles.
  const db::ProfileAuthStore& auth() const { return auth_; }
  // What seals them; it can be put in any keyring state.
  platform::FakeDataProtection& protection() { return *protection_; }

  // The row's id.
  std::int64_t insert(const StoreRow& row) { return testing::insert(*pool_, row); }
  // The profile as the only active one, with its token file; its id.
  std::int64_t sign_in(const ProfileRow& profile = {},
                       const db::ProfileAuthState& tokens = {"access", "refresh", std::nullopt, std::nullopt});

  void exec(const std::string& sql, const std::vector<db::Value>& values = {});
  // Every statement of a script, on one connection.
  void script(const std::string& sql);
  // The first column of the first row as a number; throws when there is none.
  std::int64_t count(const std::string& sql, const std::vector<db::Value>& values = {});
  // The first column of the first row as text; nothing when there is no row or no text.
  std::optional<std::string> text(const std::string& sql, const std::vector<db::Value>& values = {});
  // The first column of the first row; NULL when there is no row.
  db::Value value(const std::string& sql, const std::vector<db::Value>& values = {});
  // Every row's columns joined by "|" (NULL for nulls).
  std::vector<std::string> rows(const std::string& sql, const std::vector<db::Value>& values = {});
  std::vector<std::int64_t> ids(const std::string& table);

 private:
  TempDir dir_;
  std::shared_ptr<const util::Clock> clock_;
  std::shared_ptr<db::Pool> pool_;
  std::shared_ptr<platform::FakeDataProtection> protection_ = std::make_shared<platform::FakeDataProtection>();
  db::ProfileAuthStore auth_;
};

}  // namespace tembrel::testing
