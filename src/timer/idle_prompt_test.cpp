// The idle prompt on its own, without an actor or a store: a session that records what the
// prompt has it do, a recording window shell, and the member's input, the threshold and the
// answer as the cases.
#include "timer/idle_prompt.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "timer/day_boundaries.hpp"
#include "timer/testing/recording_timer_ui.hpp"
#include "util/time_text.hpp"

namespace tembrel::timer {
namespace {

using db::models::KeepIdleMode;
using std::chrono::seconds;

util::UtcTime at(std::string_view t) { return *util::parse_rfc3339(t); }
std::string hms(util::UtcTime t) { return datetime_to_rfc3339_secs(t).substr(11, 8); }
std::uint64_t unix_secs(util::UtcTime t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(t.time_since_epoch()).count());
}

// The session the prompt interrupts: it takes in the member's input as the actor would, and
// writes down every call.
class RecordingSession final : public IdleSession {
 public:
  void pause_work(util::UtcTime t, IdlePause why) override {
    calls.push_back(fmt::format("pause at {} ({})", hms(t), why == IdlePause::Idle ? "idle" : "sleep"));
  }
  void count_idle_as_work(util::UtcTime now) override {
    last_input = now;
    calls.push_back("idle counted as work from " + hms(now));
  }
  void keep_span_as_work(util::UtcTime now) override { calls.push_back("kept as work at " + hms(now)); }
  bool end_work_before(std::optional<util::UtcTime> idle_start, util::UtcTime now, std::string_view) override {
    calls.push_back(fmt::format("work ends at {}, away until {}", idle_start ? hms(*idle_start) : "-", hms(now)));
    return true;
  }
  util::UtcTime last_input{};
  std::vector<std::string> calls;
};

class IdlePromptTest : public ::testing::Test {
 protected:
  IdlePromptTest() { settings_.idle_detection_enabled = true; }

  // One tick at `now` as the actor gives it: the idle check while the session runs, the
  // prompt's tick while a decision is pending.
  void tick(util::UtcTime now, std::optional<std::int64_t> hook_idle = std::nullopt) {
    if (prompt_.pending())
      prompt_.tick(now, settings_.keep_idle_mode);
    else
      (void)prompt_.check(now, session_.last_input, hook_idle, settings_);
  }
  // The member gives input at `now`; the listener and a running session see it.
  void input(util::UtcTime now) {
    activity_->last_activity_secs = unix_secs(now);
    if (!prompt_.pending()) session_.last_input = now;
  }

  db::models::TrackingSettings settings_ = db::models::default_tracking_settings();
  std::shared_ptr<RecordingTimerUi> ui_ = std::make_shared<RecordingTimerUi>();
  std::shared_ptr<IdleWindowLoadState> window_ = std::make_shared<IdleWindowLoadState>();
  std::shared_ptr<ActivityRecord> activity_ = std::make_shared<ActivityRecord>();
  RecordingSession session_;
  IdlePrompt prompt_{ui_, window_, activity_, session_};
};

enum class Answer { None, Keep, Resume, Stop };

struct PromptCase {
  const char* what;
  KeepIdleMode mode;
  std::uint64_t threshold;
  std::uint32_t active_seconds;             // of the open chunk
  std::optional<std::int64_t> hook_idle;    // the input hooks' idle seconds at every check
  const char* back;                         // the member's first input after 10:01:40; none: away
  Answer answer;                            // 20 s after the member is back (10:15:00 when away)
  std::vector<std::string> window;
  std::vector<std::string> session;
};

std::vector<std::string> shown(int idle_secs, std::string_view reason) {
  return {fmt::format(R"(eval window.location.href = "/idle?idle_secs={}&reason={}";)", idle_secs, reason), "present",
          "idle-active true", "lock main", "focus"};
}
// The window the prompt closed is built anew.
std::vector<std::string> built(int idle_secs, std::string_view reason) {
  return {fmt::format("build /idle?idle_secs={}&reason={}", idle_secs, reason), "present", "idle-active true",
          "lock main", "focus"};
}
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class IdlePromptCases : public IdlePromptTest, public ::testing::WithParamInterface<PromptCase> {};

// The session runs from 10:00:00 with the member's last input at 10:01:40.
TEST_P(IdlePromptCases, TheMembersInputTheThresholdAndTheAnswerDecideTheWindowAndTheSlots) {
  const auto& c = GetParam();
  settings_.keep_idle_mode = c.mode;
  settings_.idle_timeout_seconds = c.threshold;
  activity_->active_seconds = c.active_seconds;
  input(at("2024-03-05T10:01:40Z"));
  const auto back = c.back ? std::optional{at(c.back)} : std::nullopt;
  const auto answer_at = (back ? *back : at("2024-03-05T10:14:40Z")) + seconds{20};
  for (auto now = at("2024-03-05T10:01:41Z"); now <= answer_at; now += seconds{1}) {
    if (back && now == *back) input(now);
    tick(now, c.hook_idle);
    // The page says it is ready once it is shown.
    if (prompt_.state().idle_ui_visible && !prompt_.state().idle_window_confirmed) prompt_.window_ready();
  }
  switch (c.answer) {
    case Answer::None: break;
    case Answer::Keep:
      // As the actor takes it: a Keep too late is a Stop.
      if (prompt_.keep_is_abandoned(answer_at))
        (void)prompt_.stop(answer_at);
      else
        prompt_.keep(answer_at);
      break;
    case Answer::Resume: (void)prompt_.discard(answer_at); break;
    case Answer::Stop: (void)prompt_.stop(answer_at); break;
  }
  EXPECT_EQ(ui_->window_calls(), c.window);
  EXPECT_EQ(session_.calls, c.session);
}

const std::vector<std::string> kPausedAtTheLastInput{"pause at 10:01:40 (idle)"};

INSTANTIATE_TEST_SUITE_P(
    Table, IdlePromptCases,
    ::testing::Values(
        PromptCase{"back after ten minutes, resumes on a project", KeepIdleMode::PROMPT, 300, 0, std::nullopt,
                   "2024-03-05T10:11:40Z", Answer::Resume, shown(600, "PROMPT"),
                   plus(kPausedAtTheLastInput, {"work ends at 10:01:40, away until 10:12:00"})},
        PromptCase{"back after ten minutes, keeps the time", KeepIdleMode::PROMPT, 300, 0, std::nullopt,
                   "2024-03-05T10:11:40Z", Answer::Keep, plus(shown(600, "PROMPT"), {"restore main"}),
                   plus(kPausedAtTheLastInput, {"kept as work at 10:12:00"})},
        PromptCase{"back after ten minutes, stops", KeepIdleMode::PROMPT, 300, 0, std::nullopt, "2024-03-05T10:11:40Z",
                   Answer::Stop, shown(600, "PROMPT"),
                   plus(kPausedAtTheLastInput, {"work ends at 10:01:40, away until 10:12:00"})},
        PromptCase{"back within the threshold", KeepIdleMode::PROMPT, 900, 0, std::nullopt, "2024-03-05T10:11:40Z",
                   Answer::None, {}, {}},
        PromptCase{"the hooks saw input the listener missed", KeepIdleMode::PROMPT, 300, 0, 10, nullptr, Answer::None,
                   {}, {}},
        PromptCase{"away: paused, never asked", KeepIdleMode::PROMPT, 300, 0, std::nullopt, nullptr, Answer::None, {},
                   kPausedAtTheLastInput},
        PromptCase{"keeps more than an hour later: stopped", KeepIdleMode::PROMPT, 300, 0, std::nullopt,
                   "2024-03-05T11:02:00Z", Answer::Keep, shown(3620, "PROMPT"),
                   plus(kPausedAtTheLastInput, {"work ends at 10:01:40, away until 11:02:20"})},
        PromptCase{"NEVER refuses a keep and takes the window down", KeepIdleMode::NEVER, 300, 7, std::nullopt,
                   "2024-03-05T10:11:40Z", Answer::Keep,
                   plus(shown(600, "AUTO_DISCARDED"), {"idle-active false", "close", "restore main"}),
                   kPausedAtTheLastInput},
        PromptCase{"ALWAYS with active seconds keeps the session running", KeepIdleMode::ALWAYS, 300, 5, std::nullopt,
                   "2024-03-05T10:10:00Z", Answer::None, {}, {"idle counted as work from 10:06:40"}},
        PromptCase{"ALWAYS without active seconds asks", KeepIdleMode::ALWAYS, 300, 0, std::nullopt,
                   "2024-03-05T10:11:40Z", Answer::Keep, plus(shown(600, "AUTO_KEPT"), {"restore main"}),
                   plus(kPausedAtTheLastInput, {"kept as work at 10:12:00"})}),
    [](const auto& info) {
      std::string name;
      for (const char ch : std::string_view{info.param.what})
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
      return name;
    });

// A sleep pauses at the last input and can never be kept: the refused keep takes the window
// down and the next input brings it back.
TEST_F(IdlePromptTest, ASleepPausesAtTheLastInputAndRefusesAKeep) {
  settings_.keep_idle_mode = KeepIdleMode::PROMPT;
  const auto slept_at = at("2024-03-05T10:02:00Z");
  const auto woke_at = slept_at + std::chrono::hours{2};
  prompt_.sleep_gap(woke_at, 7200, {at("2024-03-05T10:01:40Z"), 100}, settings_);
  EXPECT_EQ(session_.calls, std::vector<std::string>{"pause at 10:01:40 (sleep)"});
  tick(woke_at + seconds{1});
  EXPECT_TRUE(ui_->window_calls().empty()) << "asked only once the member is back";
  input(woke_at + seconds{2});
  tick(woke_at + seconds{2});
  prompt_.keep(woke_at + seconds{3});
  EXPECT_EQ(ui_->window_calls(), plus(shown(7222, "SLEEP_PAUSED"), {"idle-active false", "close", "restore main"}));
  ui_->clear();
  input(woke_at + seconds{5});
  tick(woke_at + seconds{5});
  EXPECT_EQ(ui_->window_calls(), built(7225, "SLEEP_PAUSED"));
  EXPECT_EQ(session_.calls.size(), 1u) << "nothing kept, nothing settled";
}

}  // namespace
}  // namespace tembrel::timer
