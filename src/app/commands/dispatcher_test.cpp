#include "app/commands/dispatcher.hpp"

#include <deque>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/state/managed_state.hpp"
#include "util/result.hpp"

namespace tembrel::app::commands {
namespace {

// Collects the answer of a call and the tasks the dispatcher starts, so a test decides when
// the "runtime" runs them.
struct Harness {
  shell::StateRegistry states;
  std::deque<std::function<void()>> tasks;
  CommandTable table;
  CommandEnv env;

  Harness() {
    env.states = &states;
    env.spawn = [this](std::function<void()> t) { tasks.push_back(std::move(t)); };
    env.web_base_url = "https://app.example.test";
  }

  struct Outcome {
    bool recognised = false;
    std::optional<Answer> answer;
  };

  Outcome call(std::string name, std::optional<Json> args = Json::object()) {
    auto answer = std::make_shared<std::optional<Answer>>();
    CommandCall c{std::move(name), std::move(args), "main", Reply([answer](Answer a) { *answer = std::move(a); })};
    Outcome out;
    out.recognised = dispatch_command(table, env, std::move(c));
    while (!tasks.empty()) {
      auto t = std::move(tasks.front());
      tasks.pop_front();
      t();
    }
    out.answer = *answer;
    return out;
  }

  std::string rejection(std::string name, std::optional<Json> args = Json::object()) {
    auto out = call(std::move(name), std::move(args));
    EXPECT_TRUE(out.recognised);
    if (!out.answer || out.answer->has_value()) return "<no rejection>";
    return out.answer->error().is_string() ? out.answer->error().get<std::string>() : out.answer->error().dump();
  }
};

TEST(Dispatcher, KnowsExactlyTheFiftyOneNames) {
  std::set<std::string_view> names;
  for (const auto& info : kCommands) names.insert(info.name);
  EXPECT_EQ(names.size(), kCommandCount);

  Harness h;
  for (const auto& info : kCommands) {
    EXPECT_TRUE(h.call(std::string(info.name)).recognised) << info.name;
    EXPECT_TRUE(h.call(std::string(info.name)).answer.has_value()) << info.name << " left unanswered";
  }
}

TEST(Dispatcher, NearMissesAreNotCommands) {
  Harness h;
  for (const char* name : {"cmd_draws_own_titlebarx", "cmd_draws_own_titleba", "CMD_DRAWS_OWN_TITLEBAR",
                           "Cmd_get_timer_state", " cmd_get_timer_state", "cmd_get_timer_state ", "cmd_get",
                           "", "start_worker_time"}) {
    auto out = h.call(name);
    EXPECT_FALSE(out.recognised) << name;
    EXPECT_FALSE(out.answer.has_value()) << name;
  }
}

TEST(Dispatcher, SynchronousCommandsAnswerBeforeReturningAndOthersInATask) {
  Harness h;
  for (const auto& info : kCommands) {
    auto answered = std::make_shared<bool>(false);
    CommandCall c{std::string(info.name), Json::object(), "main", Reply([answered](Answer) { *answered = true; })};
    ASSERT_TRUE(dispatch_command(h.table, h.env, std::move(c)));
    if (info.runs == Runs::Sync) {
      EXPECT_TRUE(*answered) << info.name;
      EXPECT_TRUE(h.tasks.empty()) << info.name;
    } else {
      EXPECT_FALSE(*answered) << info.name;
      ASSERT_EQ(h.tasks.size(), 1u) << info.name;
      h.tasks.front()();
      h.tasks.clear();
      EXPECT_TRUE(*answered) << info.name;
    }
  }
  std::set<std::string_view> sync;
  for (const auto& info : kCommands)
    if (info.runs == Runs::Sync) sync.insert(info.name);
  EXPECT_EQ(sync, (std::set<std::string_view>{"cmd_draws_own_titlebar", "cmd_sign_up_url",
                                               "cmd_cancel_browser_sign_in"}));
}

TEST(Dispatcher, OnlyTheFiftyOneCanGetABody) {
  CommandTable table;
  EXPECT_FALSE(table.set_body("cmd_not_a_command", AnswerBody([](const CommandCall&, const CommandEnv&) {
                                return Answer(Json(1));
                              })));
  EXPECT_TRUE(table.set_body("cmd_get_today_secs", AnswerBody([](const CommandCall&, const CommandEnv&) {
                               return Answer(Json(42));
                             })));
  EXPECT_EQ(table.find("cmd_not_a_command"), nullptr);
}

// Bodies that take their parameters the way the real ones do, so the rejection texts can be
// checked without the subsystems behind them.
void install_probe_bodies(CommandTable& t) {
  t.set_body("cmd_set_compact_mode", AnswerBody([](const CommandCall& c, const CommandEnv&) -> Answer {
               const bool compact = TEMBREL_TRY(take_bool(c, "compact"));
               return Json(compact ? "compact" : "normal");
             }));
  t.set_body("cmd_update_tray_status", AnswerBody([](const CommandCall& c, const CommandEnv& e) -> Answer {
               TEMBREL_TRY(take_state<state::TrayState>(c, e, "trayState"));
               const bool running = TEMBREL_TRY(take_bool(c, "isRunning"));
               const auto time = TEMBREL_TRY(take_text(c, "timeStr"));
               return Json(fmt::format("{} {}", running, time));
             }));
  t.set_body("start_worker_timer", AnswerBody([](const CommandCall& c, const CommandEnv& e) -> Answer {
               const auto project = TEMBREL_TRY(take_text(c, "projectId"));
               TEMBREL_TRY(take_state<state::OnlineStatusCache>(c, e, "state"));
               return Json(project);
             }));
  t.set_body("cmd_resume_after_idle", AnswerBody([](const CommandCall& c, const CommandEnv&) -> Answer {
               const auto project = TEMBREL_TRY(take_optional_text(c, "projectId"));
               return project ? Json(*project) : Json("<none>");
             }));
  t.set_body("cmd_set_ui_prefs", AnswerBody([](const CommandCall& c, const CommandEnv&) -> Answer {
               return TEMBREL_TRY(take_record(c, "patch", "struct UiPrefsPatch"));
             }));
}

TEST(Dispatcher, ArgumentRejectionTexts) {
  Harness h;
  install_probe_bodies(h.table);
  struct Case {
    const char* name;
    std::optional<Json> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"cmd_set_compact_mode", Json::object(),
       "invalid args `compact` for command `cmd_set_compact_mode`: command cmd_set_compact_mode missing required "
       "key compact"},
      {"cmd_set_compact_mode", Json::array({true}),
       "invalid args `compact` for command `cmd_set_compact_mode`: command cmd_set_compact_mode missing required "
       "key compact"},
      {"cmd_set_compact_mode", Json{{"compact", "yes"}},
       "invalid args `compact` for command `cmd_set_compact_mode`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"cmd_set_compact_mode", Json{{"compact", nullptr}},
       "invalid args `compact` for command `cmd_set_compact_mode`: invalid type: null, expected a boolean"},
      {"cmd_set_compact_mode", Json{{"compact", 1}},
       "invalid args `compact` for command `cmd_set_compact_mode`: invalid type: integer `1`, expected a boolean"},
      {"cmd_set_compact_mode", std::nullopt,
       "invalid args `compact` for command `cmd_set_compact_mode`: command cmd_set_compact_mode expected a value "
       "for key compact but the IPC call used a bytes payload"},
      {"cmd_resume_after_idle", std::nullopt,
       "invalid args `projectId` for command `cmd_resume_after_idle`: command cmd_resume_after_idle expected a "
       "value for key projectId but the IPC call used a bytes payload"},
      {"cmd_resume_after_idle", Json{{"projectId", 7}},
       "invalid args `projectId` for command `cmd_resume_after_idle`: invalid type: integer `7`, expected a "
       "string"},
      {"start_worker_timer", Json::object(),
       "invalid args `projectId` for command `start_worker_timer`: command start_worker_timer missing required "
       "key projectId"},
      {"start_worker_timer", Json{{"projectId", "p1"}},
       "state not managed for field `state` on command `start_worker_timer`. You must call `.manage()` before "
       "using this command"},
      {"cmd_update_tray_status", Json{{"isRunning", true}},
       "state not managed for field `trayState` on command `cmd_update_tray_status`. You must call `.manage()` "
       "before using this command"},
      {"cmd_set_ui_prefs", Json{{"patch", "x"}},
       "invalid args `patch` for command `cmd_set_ui_prefs`: invalid type: string \"x\", expected struct "
       "UiPrefsPatch"},
      {"cmd_set_ui_prefs", Json::object(),
       "invalid args `patch` for command `cmd_set_ui_prefs`: command cmd_set_ui_prefs missing required key patch"},
      {"cmd_cancel_browser_sign_in", Json::object(),
       "state not managed for field `signIn` on command `cmd_cancel_browser_sign_in`. You must call `.manage()` "
       "before using this command"},
      {"cmd_get_online_status", Json::object(),
       "state not managed for field `cache` on command `cmd_get_online_status`. You must call `.manage()` before "
       "using this command"},
      {"cmd_get_pending_update", Json::object(),
       "state not managed for field `pendingUpdate` on command `cmd_get_pending_update`. You must call "
       "`.manage()` before using this command"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.rejection(c.name, c.args), c.expected) << c.name << " " << (c.args ? c.args->dump() : "bytes");
  }

  // With the state there, the first missing argument after it is named.
  h.states.manage(std::make_shared<state::TrayState>());
  EXPECT_EQ(h.rejection("cmd_update_tray_status", Json{{"isRunning", true}}),
            "invalid args `timeStr` for command `cmd_update_tray_status`: command cmd_update_tray_status missing "
            "required key timeStr");
}

TEST(Dispatcher, ArgumentsThatAreTaken) {
  Harness h;
  install_probe_bodies(h.table);
  h.states.manage(std::make_shared<state::TrayState>());
  h.states.manage(std::make_shared<state::OnlineStatusCache>());
  struct Case {
    const char* name;
    Json args;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"cmd_set_compact_mode", Json{{"compact", true}, {"extra", 1}}, "compact"},
      {"cmd_resume_after_idle", Json{{"project_id", "p1"}}, "<none>"},
      {"cmd_resume_after_idle", Json{{"projectId", nullptr}}, "<none>"},
      {"cmd_resume_after_idle", Json::object(), "<none>"},
      {"cmd_resume_after_idle", Json{{"projectId", "  p2 "}}, "  p2 "},
      {"cmd_update_tray_status", Json{{"isRunning", false}, {"timeStr", "00:01"}}, "false 00:01"},
      {"start_worker_timer", Json{{"projectId", ""}}, ""},
      {"cmd_set_ui_prefs", Json{{"patch", {{"always_on_top", true}}}}, Json{{"always_on_top", true}}},
  };
  for (const auto& c : cases) {
    auto out = h.call(c.name, c.args);
    ASSERT_TRUE(out.answer && out.answer->has_value()) << c.name << " " << c.args.dump();
    EXPECT_EQ(**out.answer, c.expected) << c.name << " " << c.args.dump();
  }
}

TEST(Dispatcher, UnexpectedValueTexts) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(nullptr), "null"},
      {Json(false), "boolean `false`"},
      {Json(-3), "integer `-3`"},
      {Json(18446744073709551615ull), "integer `18446744073709551615`"},
      {Json(1.5), "floating point `1.5`"},
      {Json(2.0), "floating point `2.0`"},
      {Json("a\"b\n"), "string \"a\\\"b\\n\""},
      {Json::array(), "sequence"},
      {Json::object(), "map"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(unexpected_text(value), text) << value.dump();
}

TEST(Dispatcher, OwnAnswers) {
  Harness h;
  EXPECT_EQ(**h.call("cmd_draws_own_titlebar").answer, Json(true));
  EXPECT_EQ(**h.call("cmd_sign_up_url").answer, Json("https://app.example.test/register"));
  h.env.web_base_url = "https://app.example.test/";
  EXPECT_EQ(**h.call("cmd_sign_up_url").answer, Json("https://app.example.test/register"));

  auto online = std::make_shared<state::OnlineStatusCache>();
  h.states.manage(online);
  EXPECT_EQ(**h.call("cmd_get_online_status").answer, Json(nullptr));
  online->set(false);
  EXPECT_EQ(**h.call("cmd_get_online_status").answer, Json(false));

  auto pending = std::make_shared<state::PendingUpdate>();
  h.states.manage(pending);
  EXPECT_EQ(**h.call("cmd_get_pending_update").answer, Json(nullptr));
  pending->set("1.0.37");
  EXPECT_EQ(**h.call("cmd_get_pending_update").answer, Json("1.0.37"));
}

TEST(Dispatcher, CancelFiresThePendingSignInOnce) {
  Harness h;
  auto sign_in = std::make_shared<state::BrowserSignInState>();
  h.states.manage(sign_in);
  EXPECT_EQ(**h.call("cmd_cancel_browser_sign_in").answer, Json(nullptr));  // nothing pending

  int fired = 0;
  sign_in->set(std::function<void()>([&] { ++fired; }));
  EXPECT_EQ(**h.call("cmd_cancel_browser_sign_in").answer, Json(nullptr));
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(sign_in->get().has_value());
  EXPECT_EQ(**h.call("cmd_cancel_browser_sign_in").answer, Json(nullptr));
  EXPECT_EQ(fired, 1);
}

TEST(Dispatcher, ABodyThatThrowsStillAnswersOnce) {
  Harness h;
  int answers = 0;
  h.table.set_body("cmd_get_today_secs", Body([](CommandCall, const CommandEnv&) {
                     throw std::runtime_error("disk on fire");
                   }));
  CommandCall c{"cmd_get_today_secs", Json::object(), "main", Reply([&](Answer a) {
                  ++answers;
                  EXPECT_EQ(a.error(), Json("disk on fire"));
                })};
  ASSERT_TRUE(dispatch_command(h.table, h.env, std::move(c)));
  h.tasks.front()();
  EXPECT_EQ(answers, 1);
}

TEST(Dispatcher, ABodyAnsweringTwiceDeliversTheFirstAnswerOnly) {
  Harness h;
  std::vector<Answer> seen;
  h.table.set_body("cmd_get_today_secs", Body([](CommandCall c, const CommandEnv&) {
                     c.reply(Json(1));
                     c.reply(Json(2));
                   }));
  CommandCall c{"cmd_get_today_secs", Json::object(), "main", Reply([&](Answer a) { seen.push_back(a); })};
  dispatch_command(h.table, h.env, std::move(c));
  h.tasks.front()();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(*seen[0], Json(1));
}

}  // namespace
}  // namespace tembrel::app::commands
