#include "app/commands/idle_commands.hpp"

#include <gtest/gtest.h>

#include "app/app_services.hpp"
#include "app/settings_manifest/settings_manifest.hpp"
#include "app/testing/app_fixture.hpp"
#include "util/log.hpp"

namespace tembrel::app::commands {
namespace {

using testing::AppFixture;

struct IdleFixture {
  AppFixture f;
  IdleFixture() {
    f.window("main");
    f.window("idle");
    (void)f.app().get_window("main")->set_enabled(false);
    f.backend().clear_emitted();
  }
  std::optional<timer::TimerCommand> queued() { return f.timer().inbox->try_recv(); }
  int idle_active_false() {
    int n = 0;
    for (const auto& e : f.backend().emitted())
      if (e.event == "idle-active" && e.target == std::optional<std::string>("main") && e.payload == false) ++n;
    return n;
  }
  void prefs(bool on_top, bool compact) {
    ASSERT_TRUE(settings_manifest::update_settings_manifest(*f.process().settings_writes, *services(f.app())->folders, [&](auto& m) {
                  m.client.always_on_top = on_top;
                  m.client.compact_mode = compact;
                }, *util::system_clock()).has_value());
  }
};

// The prompt ends on the desktop before the decision is queued, whichever decision it is.
TEST(IdleCommands, EachDecisionEndsThePromptThenQueuesItsMessage) {
  struct Case {
    const char* what;
    std::function<std::expected<shell::JsonValue, std::string>(IdleFixture&)> call;
    std::optional<timer::TimerCommandTag> tag;
    std::string project;
  };
  const std::vector<Case> cases = {
      {"keep", [](IdleFixture& x) { return cmd_keep_idle_time(&x.f.app(), x.f.timer().handle); },
       timer::TimerCommandTag::KeepIdleTime, ""},
      {"stop", [](IdleFixture& x) { return cmd_stop_after_idle(&x.f.app(), x.f.timer().handle); },
       timer::TimerCommandTag::Stop, ""},
      {"resume on p1", [](IdleFixture& x) { return cmd_resume_after_idle(&x.f.app(), x.f.timer().handle, "p1"); },
       timer::TimerCommandTag::ResumeAfterIdle, "p1"},
      {"resume on the empty text",
       [](IdleFixture& x) { return cmd_resume_after_idle(&x.f.app(), x.f.timer().handle, ""); },
       timer::TimerCommandTag::ResumeAfterIdle, ""},
      {"resume on the last project",
       [](IdleFixture& x) {
         x.f.timer().handle.project_id->set("p0");
         return cmd_resume_after_idle(&x.f.app(), x.f.timer().handle, std::nullopt);
       },
       timer::TimerCommandTag::ResumeAfterIdle, "p0"},
      {"resume without any project",
       [](IdleFixture& x) { return cmd_resume_after_idle(&x.f.app(), x.f.timer().handle, std::nullopt); },
       std::nullopt, ""},
  };
  for (const auto& c : cases) {
    IdleFixture x;
    log::LogCapture logs;
    auto r = c.call(x);
    ASSERT_TRUE(r.has_value()) << c.what;
    EXPECT_TRUE(r->is_null()) << c.what;
    EXPECT_FALSE(x.f.backend().window("idle")->visible) << c.what;
    EXPECT_TRUE(x.f.app().get_window("idle").has_value()) << c.what;  // hidden, not closed
    EXPECT_TRUE(x.f.backend().window("main")->enabled) << c.what;
    EXPECT_EQ(x.idle_active_false(), 2) << c.what;
    auto q = x.queued();
    EXPECT_EQ(q.has_value(), c.tag.has_value()) << c.what;
    if (q && c.tag) {
      EXPECT_EQ(q->tag, *c.tag) << c.what;
      EXPECT_EQ(q->project_id, c.project) << c.what;
    }
    EXPECT_EQ(logs.contains("[cmd_resume_after_idle] no last_project_id \u2014 cannot resume timer"), !c.tag) << c.what;
  }
}

TEST(IdleCommands, MainIsOnTopAfterThePromptAsThePreferencesSay) {
  struct Case {
    bool on_top, compact, expected;
  };
  for (const auto& c : {Case{false, true, true}, Case{true, false, true}, Case{false, false, false}}) {
    IdleFixture x;
    x.prefs(c.on_top, c.compact);
    ASSERT_TRUE(cmd_stop_after_idle(&x.f.app(), x.f.timer().handle).has_value());
    EXPECT_EQ(x.f.backend().window("main")->always_on_top, c.expected);
  }
}

TEST(IdleCommands, ReadyTouchesNoWindowAndAClosedInboxIsRefused) {
  IdleFixture x;
  ASSERT_TRUE(cmd_idle_window_ready(x.f.timer().handle).has_value());
  EXPECT_EQ(x.queued()->tag, timer::TimerCommandTag::IdleWindowReady);
  EXPECT_TRUE(x.f.backend().emitted().empty());
  EXPECT_FALSE(x.f.backend().window("main")->enabled);

  x.f.timer().inbox->close();
  EXPECT_EQ(cmd_idle_window_ready(x.f.timer().handle).error(), "channel closed");
  EXPECT_EQ(cmd_keep_idle_time(&x.f.app(), x.f.timer().handle).error(), "channel closed");
  EXPECT_EQ(cmd_resume_after_idle(&x.f.app(), x.f.timer().handle, "p1").error(), "channel closed");
  EXPECT_EQ(cmd_stop_after_idle(&x.f.app(), x.f.timer().handle).error(), "channel closed");
  // The decisions still ended the prompt.
  EXPECT_TRUE(x.f.backend().window("main")->enabled);
}

}  // namespace
}  // namespace tembrel::app::commands
