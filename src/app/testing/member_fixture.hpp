#pragma once
// Test fixture: a signed-in member against the service stand-in, with a real store in a
// temporary folder, a token file sealed by the fake protection and the events the code emits.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session/session.hpp"
#include "db/database.hpp"
#include "platform/fake/fake_data_protection.hpp"
#include "support/dev_service.hpp"
#include "support/temp_dir.hpp"
#include "util/testing/manual_clock.hpp"

#include <gtest/gtest.h>

namespace tembrel::app::testing {

inline constexpr const char* kOrgA = "123e4567-e89b-12d3-a456-426614174000";  // the stand-in's own
inline constexpr const char* kOrgB = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

class MemberFixture {
 public:
  MemberFixture() {
    store_.set_storage_root(dir_.path());
    store_.set_protection(std::make_shared<platform::FakeDataProtection>());
    auto opened = db::open_database_in(dir_.path(), util::system_clock());
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    env_.pool = *opened;
    env_.api = api::ApiConfig{service_.api_base()};
    env_.store = &store_;
    env_.clock = clock_;
    env_.runtime_settings = std::make_shared<db::models::RuntimeSettings>();
    env_.active_org = std::make_shared<state::ActiveSettingsOrgId>();
    env_.emit_all = [this](std::string_view event, const nlohmann::json& payload) {
      std::lock_guard lock(mu_);
      events_.push_back(std::string(event) + " " + payload.dump());
    };
  }

  tembrel::testing::DevService& service() { return service_; }
  session::AccountEnv& env() { return env_; }
  db::Pool& pool() { return *env_.pool; }
  util::ManualClock& clock() { return *clock_; }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  // Stores the profile (row id `id`) as the active one, with a token the stand-in accepts.
  void sign_in(std::int64_t id = 1, const std::string& org_id_sql = "NULL", const std::string& org_name_sql = "NULL",
               const std::string& remote_id = "user-1") {
    const auto issued = service_.control("account/issue");
    auto tokens = nlohmann::json::parse(issued.body);
    ASSERT_TRUE(tokens.contains("access_token")) << issued.status << " " << issued.body;
    db::ProfileAuthState state{tokens["access_token"], tokens["refresh_token"], std::nullopt, std::nullopt};
    ASSERT_TRUE(store_.save(remote_id, state));
    exec("UPDATE users SET is_active = 0");
    exec("INSERT INTO users (id, remote_id, email, name, access_token, refresh_token, created_at, org_id, org_name, "
         "member_id, is_active, last_used_at) VALUES (" +
         std::to_string(id) + ", '" + remote_id + "', 'm@example.com', 'Member', '', '', '2024-01-01T00:00:00Z', " +
         org_id_sql + ", " + org_name_sql + ", 'member-0', 1, '2024-01-01T00:00:00Z')");
  }

  void exec(const std::string& sql) {
    auto conn = env_.pool->acquire();
    ASSERT_TRUE(conn);
    auto r = (**conn).execute_script(sql);
    ASSERT_TRUE(r) << r.error().text() << "\n" << sql;
  }

  // One text column of every row of a query, joined by "|" per row.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    auto all = env_.pool->fetch_all(sql);
    EXPECT_TRUE(all) << (all ? "" : all.error().text());
    if (!all) return out;
    for (const auto& row : *all) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) line += "|";
        if (const auto* s = std::get_if<std::string>(&row[i])) line += *s;
        else if (const auto* n = std::get_if<std::int64_t>(&row[i])) line += std::to_string(*n);
        else line += "NULL";
      }
      out.push_back(line);
    }
    return out;
  }

  // How many requests the stand-in received for `path` (below /api/v1 when it starts there).
  std::size_t requests(const std::string& path) {
    auto r = nlohmann::json::parse(service_.control_get("requests?path=" + path).body);
    return r["requests"].size();
  }

 private:
  tembrel::testing::DevService service_;
  tembrel::testing::TempDir dir_;
  db::ProfileAuthStore store_;
  std::shared_ptr<util::ManualClock> clock_ = std::make_shared<util::ManualClock>();
  session::AccountEnv env_;
  std::mutex mu_;
  std::vector<std::string> events_;
};

}  // namespace tembrel::app::testing
