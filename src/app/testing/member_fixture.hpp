#pragma once
// Test fixture: a signed-in member against the service stand-in, on the test store with a token
// file sealed by the fake protection, and the events the code emits.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session/session.hpp"
#include "app/session/testing/account_cells.hpp"
#include "support/dev_service.hpp"
#include "support/test_store.hpp"
#include "util/testing/manual_clock.hpp"

#include <gtest/gtest.h>

namespace tembrel::app::testing {

inline constexpr const char* kOrgA = "123e4567-e89b-12d3-a456-426614174000";  // the stand-in's own
inline constexpr const char* kOrgB = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

class MemberFixture {
 public:
  MemberFixture() {
    env_.pool = store_.shared_pool();
    env_.cells = session::testing::fresh_account_cells();
    env_.api = api::ApiConfig{service_.api_base()};
    env_.store = &store_.auth();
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

  tembrel::testing::TestStore& store() { return store_; }

  // Stores the profile (row id `id`) as the active one, with a token the stand-in accepts.
  void sign_in(std::int64_t id = 1, std::optional<std::string> org_id = std::nullopt,
               std::optional<std::string> org_name = std::nullopt, const std::string& remote_id = "user-1") {
    const auto issued = service_.control("account/issue");
    auto tokens = nlohmann::json::parse(issued.body);
    ASSERT_TRUE(tokens.contains("access_token")) << issued.status << " " << issued.body;
    store_.sign_in(tembrel::testing::ProfileRow{}.id(id).remote_id(remote_id).org_id(org_id).org_name(org_name).member_id(
                       "member-0"),
                   {tokens["access_token"], tokens["refresh_token"], std::nullopt, std::nullopt});
  }

  void exec(const std::string& sql) { store_.script(sql); }

  // Every row of a query, its columns joined by "|".
  std::vector<std::string> rows(const std::string& sql) { return store_.rows(sql); }

  // How many requests the stand-in received for `path` (below /api/v1 when it starts there).
  std::size_t requests(const std::string& path) {
    auto r = nlohmann::json::parse(service_.control_get("requests?path=" + path).body);
    return r["requests"].size();
  }

 private:
  tembrel::testing::DevService service_;
  tembrel::testing::TestStore store_;
  std::shared_ptr<util::ManualClock> clock_ = std::make_shared<util::ManualClock>();
  session::AccountEnv env_;
  std::mutex mu_;
  std::vector<std::string> events_;
};

}  // namespace tembrel::app::testing
