#include "support/test_store.hpp"

#include <stdexcept>
#include <variant>

#include "db/database.hpp"
#include "db/testing/raw_rows.hpp"
#include "platform/fake/fake_data_protection.hpp"

namespace tembrel::testing {
namespace {

std::string cell_text(const db::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  if (const auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  if (const auto* b = std::get_if<db::Blob>(&v)) return b->bytes;
  return "NULL";
}

}  // namespace

TestStore::TestStore(std::shared_ptr<const util::Clock> clock, const std::string& prefix)
    : dir_(prefix), clock_(std::move(clock)) {
  auto opened = db::open_database_in(dir_.path(), clock_);
  if (!opened) throw std::runtime_error("opening the test store: " + opened.error().text());
  pool_ = *opened;
  auth_.set_storage_root(dir_.path());
  auth_.set_protection(protection_);
}

std::int64_t TestStore::sign_in(const ProfileRow& profile, const db::ProfileAuthState& tokens) {
  auto saved = auth_.save(profile.text("remote_id"), tokens);
  if (!saved) throw std::runtime_error("writing the token file: " + saved.error());
  exec("UPDATE users SET is_active = 0");
  return insert(profile);
}

void TestStore::exec(const std::string& sql, const std::vector<db::Value>& values) {
  auto r = pool_->execute(sql, values);
  if (!r) throw std::runtime_error(sql + ": " + r.error().text());
}

void TestStore::script(const std::string& sql) {
  auto c = pool_->acquire();
  if (!c) throw std::runtime_error(c.error().text());
  auto r = (**c).execute_script(sql);
  if (!r) throw std::runtime_error(sql + ": " + r.error().text());
}

db::Value TestStore::value(const std::string& sql, const std::vector<db::Value>& values) {
  auto r = db::testing::fetch_optional(*pool_, sql, values);
  if (!r) throw std::runtime_error(sql + ": " + r.error().text());
  if (!*r || (**r).empty()) return db::Null{};
  return (**r)[0];
}

std::int64_t TestStore::count(const std::string& sql, const std::vector<db::Value>& values) {
  const auto v = value(sql, values);
  const auto* n = std::get_if<std::int64_t>(&v);
  if (!n) throw std::runtime_error(sql + ": no number");
  return *n;
}

std::optional<std::string> TestStore::text(const std::string& sql, const std::vector<db::Value>& values) {
  auto v = value(sql, values);
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  return std::nullopt;
}

std::vector<std::string> TestStore::rows(const std::string& sql, const std::vector<db::Value>& values) {
  auto all = db::testing::fetch_all(*pool_, sql, values);
  if (!all) throw std::runtime_error(sql + ": " + all.error().text());
  std::vector<std::string> out;
  for (const auto& row : *all) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + cell_text(row[i]);
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::int64_t> TestStore::ids(const std::string& table) {
  std::vector<std::int64_t> out;
  auto r = db::testing::fetch_all(*pool_, "SELECT id FROM " + table + " ORDER BY id");
  if (!r) throw std::runtime_error(table + ": " + r.error().text());
  for (const auto& row : *r) out.push_back(std::get<std::int64_t>(row[0]));
  return out;
}

}  // namespace tembrel::testing
