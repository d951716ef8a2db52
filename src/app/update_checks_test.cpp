// The program's own update checks over a scripted updater: what each outcome logs, stores and
// announces, the focus rule's five minutes, and the schedule on virtual time.
#include "app/update_checks.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "app/commands/update_commands.hpp"
#include "app/testing/app_fixture.hpp"
#include "app/window_events.hpp"
#include "util/log.hpp"
#include "util/runtime/testing/virtual_runtime.hpp"

namespace tembrel::app {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;

// Answers each check with the next scripted outcome: a version, "" for nothing newer, or
// "!text" for an error. Counts the checks.
class ScriptedUpdater final : public shell::Updater {
 public:
  void script(std::vector<std::string> outcomes) {
    std::lock_guard lock(mu_);
    outcomes_.assign(outcomes.begin(), outcomes.end());
  }
  int checks() const {
    std::lock_guard lock(mu_);
    return checks_;
  }
  shell::ShellResult<std::optional<shell::UpdateInfo>> check() override {
    std::lock_guard lock(mu_);
    ++checks_;
    std::string next = outcomes_.empty() ? "" : outcomes_.front();
    if (!outcomes_.empty()) outcomes_.pop_front();
    if (next.starts_with("!")) return shell::shell_error(next.substr(1));
    if (next.empty()) return std::optional<shell::UpdateInfo>{};
    return std::optional<shell::UpdateInfo>(shell::UpdateInfo{next, "https://example.test/pkg", "sig", "notes"});
  }
  shell::ShellResult<std::vector<std::uint8_t>> download(const shell::UpdateInfo&, Progress) override {
    return shell::shell_error("no");
  }
  shell::ShellResult<void> install(const shell::UpdateInfo&, const std::vector<std::uint8_t>&) override {
    return shell::shell_error("no");
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::string> outcomes_;
  int checks_ = 0;
};

struct UpdateFixture {
  std::shared_ptr<ScriptedUpdater> updater = std::make_shared<ScriptedUpdater>();
  std::unique_ptr<AppFixture> fixture;
  std::shared_ptr<state::PendingUpdate> pending = std::make_shared<state::PendingUpdate>();
  UpdateFixture() {
    shell::headless::HeadlessOptions options;
    options.plugins.push_back(shell::plugins::updater(updater));
    fixture = std::make_unique<AppFixture>(std::move(options));
  }
  shell::AppHandle& app() { return fixture->app(); }
  std::vector<std::string> announced() {
    std::vector<std::string> out;
    for (const auto& e : fixture->backend().emitted())
      if (e.event == "update-available") out.push_back(e.payload.dump() + (e.target ? " to " + *e.target : ""));
    return out;
  }
};

TEST(UpdateCheck, EachOutcomeLogsWithItsTriggerAndOnlyANewerVersionIsKept) {
  UpdateFixture f;
  f.updater->script({"1.1.0", "", "!feed unreachable", "1.2.0"});
  log::LogCapture logs;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(f.fixture->clock().now_utc().time_since_epoch());

  run_update_check(f.app(), *f.pending, "startup");
  EXPECT_EQ(f.fixture->process().last_update_check.load(), now.count());
  EXPECT_EQ(f.pending->get(), "1.1.0");
  EXPECT_EQ(f.announced(), std::vector<std::string>{"\"1.1.0\""});
  run_update_check(f.app(), *f.pending, "scheduled");
  run_update_check(f.app(), *f.pending, "scheduled");
  EXPECT_EQ(f.pending->get(), "1.1.0") << "nothing newer and a failure keep what was found";
  run_update_check(f.app(), *f.pending, "focus");
  EXPECT_EQ(f.pending->get(), "1.2.0");
  EXPECT_EQ(f.announced(), (std::vector<std::string>{"\"1.1.0\"", "\"1.2.0\""}));
  EXPECT_EQ(logs.messages("tembrel_lib"), (std::vector<std::string>{
                                              "[updater] checking for updates (trigger=startup)",
                                              "[updater] new version available: 1.1.0 (trigger=startup)",
                                              "[updater] checking for updates (trigger=scheduled)",
                                              "[updater] app is up to date (trigger=scheduled)",
                                              "[updater] checking for updates (trigger=scheduled)",
                                              "[updater] check error (trigger=scheduled): feed unreachable",
                                              "[updater] checking for updates (trigger=focus)",
                                              "[updater] new version available: 1.2.0 (trigger=focus)",
                                          }));
}

TEST(UpdateCheck, FocusChecksOnlyFiveMinutesAfterTheLastCheckBegan) {
  UpdateFixture f;
  f.app().manage(f.pending);
  f.fixture->window("main");
  f.fixture->process().focus_update_check->set([](const shell::AppHandle& app) { check_updates_on_focus(app); });
  f.updater->script({"!offline", "1.1.0"});

  run_update_check(f.app(), *f.pending, "startup");  // fails, and still counts
  f.fixture->clock().advance(299s);
  f.fixture->backend().focus_changed("main", true);
  f.fixture->run_tasks();
  EXPECT_EQ(f.updater->checks(), 1);

  f.fixture->clock().advance(1s);
  log::LogCapture logs;
  f.fixture->backend().focus_changed("main", true);
  f.fixture->run_tasks();
  EXPECT_EQ(f.updater->checks(), 2);
  EXPECT_TRUE(logs.contains("[updater] new version available: 1.1.0 (trigger=focus)"));
  EXPECT_EQ(f.pending->get(), "1.1.0");
}

TEST(UpdateCheck, TheScheduleChecksAtStartThenEveryHalfHourWithoutOverlap) {
  UpdateFixture f;
  util::runtime::VirtualRuntime rt;
  log::LogCapture logs;
  rt.spawn(run_updater_schedule(f.app(), f.pending, rt.timers()));
  rt.run_until_idle();
  EXPECT_EQ(f.updater->checks(), 1);
  rt.advance(1799s);
  EXPECT_EQ(f.updater->checks(), 1);
  rt.advance(1s);
  EXPECT_EQ(f.updater->checks(), 2);
  rt.advance(2h);
  EXPECT_EQ(f.updater->checks(), 6);
  const auto lines = logs.messages("tembrel_lib");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[updater] checking for updates (trigger=startup)"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[updater] checking for updates (trigger=scheduled)"), 5);
}

TEST(CheckForUpdatesCommand, AnswersWhatTheFeedOffersAndLeavesTheProgramsStateAlone) {
  UpdateFixture f;
  f.app().manage(f.pending);
  f.updater->script({"1.1.0", "", "!the update feed answered 503 Service Unavailable"});
  const std::string current = f.app().context().version;

  auto found = commands::cmd_check_for_updates(f.app());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->dump(), "{\"currentVersion\":\"" + current + "\",\"updateAvailable\":true,\"newVersion\":\"1.1.0\"}");
  EXPECT_EQ(f.pending->get(), std::nullopt);
  EXPECT_TRUE(f.announced().empty());
  EXPECT_EQ(f.fixture->process().last_update_check.load(), 0);

  auto none = commands::cmd_check_for_updates(f.app());
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)["updateAvailable"], false);
  EXPECT_TRUE((*none)["newVersion"].is_null());
  EXPECT_EQ(commands::cmd_check_for_updates(f.app()).error(), "the update feed answered 503 Service Unavailable");
}

}  // namespace
}  // namespace tembrel::app
