// The pieces of one time-entry upload together: a batch from a real store, posted to the
// service stand-in, each refused entry decided and settled.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/sync/sync_api.hpp"
#include "support/dev_service.hpp"
#include "sync/batch.hpp"
#include "sync/classification.hpp"
#include "sync/settlement.hpp"
#include "support/test_store.hpp"
#include "sync/testing/slots.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/manual_clock.hpp"
#include "util/testing/scoped_local_zone.hpp"

namespace tembrel::sync {
namespace {

using tembrel::testing::UsageRow;
using testing::at;
using testing::ten_minutes_at_ten;

class UploadFlow : public ::testing::Test {
 protected:
  std::shared_ptr<util::ManualClock> clock_ = std::make_shared<util::ManualClock>(at("2024-03-05T12:00:00Z"));
  tembrel::testing::TestStore store_{clock_};
};

TEST_F(UploadFlow, ABatchIsAcceptedEntryByEntryAndRefusalsAreSettled) {
  util::ScopedLocalZone zone("Europe/Berlin");
  tembrel::testing::DevService service;
  util::runtime::Runtime rt;
  api::ApiConfig config{service.api_base()};
  auto client = api::build_api_client(config);
  ASSERT_TRUE(client);
  const auto token = nlohmann::json::parse(service.control("account/issue").body)["access_token"].get<std::string>();

  const auto ok = store_.insert(ten_minutes_at_ten().network_public_ip("203.0.113.7"));
  store_.insert(UsageRow{}
                    .time_slot_id(ok)
                    .app_name("Editor")
                    .window_title("notes — ü")
                    .duration_secs(60)
                    .started_at("2024-03-05T10:01:00Z"));
  const auto unknown = store_.insert(
      ten_minutes_at_ten().project_id("gone").started_at("2024-03-05T10:10:00Z").ended_at("2024-03-05T10:20:00Z"));
  const auto refused = store_.insert(
      ten_minutes_at_ten().started_at("2024-03-05T10:20:00Z").ended_at("2024-03-05T10:30:00Z").client_id("c-refused"));
  service.control("sync", R"({"refuse":{"c-refused":"INVALID_DURATION"}})");

  auto batch = util::runtime::block_on(rt, build_sync_batch(store_.shared_pool(), 1, 300, clock_));
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->entries.size(), 3u);
  api::sync::HttpSyncApi api(config);
  const api::sync::ClientInfo info{"dev-1", "1.0.36", "linux"};
  auto answer = util::runtime::block_on(rt, api.sync_time_entries(*client, token, info, batch->entries));
  ASSERT_TRUE(answer) << fmt_api_error(answer.error());
  ASSERT_EQ(answer->entries.size(), 3u);

  for (std::size_t i = 0; i < answer->entries.size(); ++i) {
    const auto& result = answer->entries[i];
    const auto& slot = batch->slots[i];
    ASSERT_EQ(result.clientId, slot.client_id);
    if (result.synced) {
      store_.exec("UPDATE time_slots SET synced = 1, remote_id = ?, sync_attempts = 0 WHERE id = ? AND synced = 0",
                  {result.timeEntryId, slot.slot_id});
      continue;
    }
    const auto code = entry_code(result);
    const auto d = decide_batch_entry(code ? std::optional<std::string_view>(*code) : std::nullopt);
    ASSERT_EQ(d.kind, DecisionKind::Rejected);
    util::runtime::block_on(rt, settle_rejected_slot(store_.shared_pool(), d.reason, slot.slot_id));
  }
  EXPECT_EQ(store_.count("SELECT synced FROM time_slots WHERE id = ?", {ok}), 1);
  EXPECT_EQ(store_.count("SELECT synced FROM time_slots WHERE id = ?", {unknown}), 4);  // access loss: held
  EXPECT_EQ(store_.text("SELECT closed_reason FROM time_slots WHERE id = ?", {unknown}), "SERVER_PROJECT_NOT_FOUND");
  EXPECT_EQ(store_.count("SELECT synced FROM time_slots WHERE id = ?", {refused}), 3);
  EXPECT_EQ(store_.text("SELECT closed_reason FROM time_slots WHERE id = ?", {refused}), "SERVER_INVALID_DURATION");

  // What the service stored: local times with their offset, the network object, the usage.
  const auto stored = nlohmann::json::parse(service.control_get("sync/state").body)["entries"];
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["startedAt"], "2024-03-05T11:00:00+01:00");
  EXPECT_EQ(stored[0]["network"], nlohmann::json::parse(R"({"ip":"203.0.113.7"})"));
  EXPECT_EQ(stored[0]["appActivity"][0]["windowTitle"], "notes — ü");
  EXPECT_TRUE(stored[0]["appActivity"][0]["url"].is_null());
}

}  // namespace
}  // namespace tembrel::sync
