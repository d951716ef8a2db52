// The feed updater against the stand-in's feed, and the program's update check over it: a
// newer version is logged with its trigger, kept and announced; an equal or older one is not.
#include "app/update_feed.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/testing/app_fixture.hpp"
#include "app/update_checks.hpp"
#include "app/window_events.hpp"
#include "support/dev_service.hpp"
#include "util/log.hpp"

namespace tembrel::app {
namespace {

using namespace std::chrono_literals;

struct FeedFixture {
  tembrel::testing::DevService service;
  std::string feed_url = service.origin() + "/updates/latest.json";
  void offer(const std::string& version) { service.control("updates", nlohmann::json{{"version", version}}.dump()); }
  std::size_t feed_requests() {
    return nlohmann::json::parse(service.control_get("requests?path=/updates/latest.json").body)["requests"].size();
  }
};

TEST(FeedUpdater, OffersOnlyAVersionNewerThanTheRunningOne) {
  FeedFixture f;
  FeedUpdater updater({f.feed_url, ""}, "1.0.36");
  struct Case {
    std::string offered;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"1.0.36", std::nullopt}, {"1.0.35", std::nullopt}, {"1.0.36-rc.1", std::nullopt},
      {"1.0.37", "1.0.37"},     {"v1.1.0", "v1.1.0"},     {"2.0.0-beta.2", "2.0.0-beta.2"},
  };
  for (const auto& c : cases) {
    f.offer(c.offered);
    auto r = updater.check();
    ASSERT_TRUE(r) << c.offered << ": " << r.error().message;
    EXPECT_EQ(*r ? std::optional((*r)->version) : std::nullopt, c.found) << c.offered;
    if (*r) {
      EXPECT_EQ((*r)->download_url, f.service.origin() + "/updates/tembrel-" + c.offered + "-x86_64.tar.gz");
    }
  }
}

TEST(FeedUpdater, AFeedThatCannotBeUsedIsAnError) {
  FeedFixture f;
  FeedUpdater updater({f.feed_url, ""}, "1.0.36");
  f.service.control("script", R"({"path":"/updates/latest.json","status":503})");
  EXPECT_EQ(updater.check().error().message, "the update feed answered 503 Service Unavailable");
  f.service.control("script", R"({"path":"/updates/latest.json","raw":"{\"version\":"})");
  EXPECT_EQ(updater.check().error().message, "the update feed could not be read: no version");
  f.offer("1.0");
  EXPECT_EQ(updater.check().error().message, "the update feed offers an invalid version '1.0'");
  f.service.control("script", R"({"path":"/updates/latest.json","body":{"version":"9.0.0","platforms":{}}})");
  EXPECT_EQ(updater.check().error().message, "the update feed has no package for linux-x86_64");
  // A feed is a few hundred bytes: megabytes are not read into memory.
  f.service.control("script", nlohmann::json{{"path", "/updates/latest.json"}, {"raw", std::string(2u << 20, ' ')}}.dump());
  EXPECT_EQ(updater.check().error().message, "response body too large (over 1048576 bytes) for url (" + f.feed_url + ")");
  FeedUpdater nowhere({"http://127.0.0.1:9/updates/latest.json", ""}, "1.0.36");
  EXPECT_TRUE(nowhere.check().error().message.starts_with("error sending request for url"))
      << nowhere.check().error().message;
}

TEST(UpdateCheckOverTheFeed, ANewerVersionIsLoggedKeptAndAnnouncedAndAFocusSoonAfterAsksNothing) {
  FeedFixture f;
  shell::headless::HeadlessOptions options;
  options.plugins.push_back(shell::plugins::updater(std::make_shared<FeedUpdater>(shell::UpdaterConfig{f.feed_url, ""}, "1.0.36")));
  testing::AppFixture app(std::move(options));
  auto pending = std::make_shared<state::PendingUpdate>();
  app.app().manage(pending);
  app.window("main");
  app.process().focus_update_check->set([](const shell::AppHandle& a) { check_updates_on_focus(a); });
  f.offer("1.1.0");
  log::LogCapture logs;

  run_update_check(app.app(), *pending, "startup");
  EXPECT_TRUE(logs.contains("[updater] new version available: 1.1.0 (trigger=startup)"));
  EXPECT_EQ(pending->get(), "1.1.0");
  std::vector<std::string> announced;
  for (const auto& e : app.backend().emitted())
    if (e.event == "update-available") announced.push_back(e.payload.dump() + (e.target ? " to " + *e.target : " to all"));
  EXPECT_EQ(announced, std::vector<std::string>{"\"1.1.0\" to all"});
  EXPECT_EQ(f.feed_requests(), 1u);

  app.clock().advance(299s);
  app.backend().focus_changed("main", true);
  app.run_tasks();
  EXPECT_EQ(f.feed_requests(), 1u) << "a focus within five minutes of the last check asks nothing";
  app.clock().advance(1s);
  app.backend().focus_changed("main", true);
  app.run_tasks();
  EXPECT_EQ(f.feed_requests(), 2u);
  EXPECT_TRUE(logs.contains("[updater] new version available: 1.1.0 (trigger=focus)"));
}

}  // namespace
}  // namespace tembrel::app
