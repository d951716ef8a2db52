#include "app/commands/dispatcher.hpp"

#include <deque>
#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/managed.hpp"
#include "app/state/managed_state.hpp"
#include "auth/browser_sign_in_state.hpp"
#include "db/models/runtime_settings.hpp"
#include "db/pool.hpp"
#include "timer/timer_handle.hpp"

namespace tembrel::app::commands {
namespace {

// Collects the answer of a call and the tasks the dispatcher starts, so a test decides when
// the "runtime" runs them.
struct Harness {
  shell::StateRegistry states;
  std::deque<std::function<void()>> tasks;
  CommandTable table = *program_command_table();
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

// Registers a real object under the state a parameter names.
void manage_state(shell::StateRegistry& states, std::string_view field) {
  if (field == "pool") {
    auto pool = db::Pool::connect({.file = std::filesystem::path(::testing::TempDir()) / "dispatcher_test.db"},
        {}, util::system_clock());
    ASSERT_TRUE(pool.has_value());
    states.manage(*pool);
  } else if (field == "state") {
    states.manage(std::make_shared<timer::TimerHandle>(timer::make_timer_cells().handle));
  } else if (field == "settings") {
    states.manage(std::make_shared<db::models::RuntimeSettings>());
  } else if (field == "activeSettingsOrgId") {
    states.manage(std::make_shared<state::ActiveSettingsOrgId>());
  } else if (field == "pendingUpdate") {
    states.manage(std::make_shared<state::PendingUpdate>());
  } else if (field == "cache") {
    states.manage(std::make_shared<state::OnlineStatusCache>());
  } else if (field == "trayState") {
    states.manage(std::make_shared<state::TrayState>());
  } else if (field == "signIn") {
    states.manage(std::make_shared<auth::BrowserSignInState>());
  } else {
    FAIL() << "no such state " << field;
  }
}

std::string missing_text(const std::string& key, const std::string& name) {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, name, name, key);
}
std::string state_text(const std::string& field, const std::string& name) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
      name);
}

// Each declared command against what it takes: parameter by parameter, in the order its entry
// declares them (the order the interface's declarations are written from), a call that gives
// everything before one must be rejected for exactly that one, whatever body the command has.
TEST(Dispatcher, EveryCommandTakesItsParametersInOrderBeforeItsBody) {
  const auto table = program_command_table();
  for (const auto& declared : table->commands()) {
    const std::string name(declared.info.name);
    SCOPED_TRACE(name);
    Harness h;
    Json args = Json::object();
    for (std::size_t i = 0; i < declared.info.param_count; ++i) {
      const Param& param = declared.info.params[i];
      const std::string key(param.key);
      if (param.is_state) {
        EXPECT_EQ(h.rejection(name, args), state_text(key, name));
        manage_state(h.states, key);
        continue;
      }
      const std::string expected_kind = param.arg == ArgKind::Bool     ? "a boolean"
                                        : param.arg == ArgKind::Record ? fmt::format("struct {}", param.record)
                                                                       : "a string";
      if (param.arg != ArgKind::OptionalText) {
        EXPECT_EQ(h.rejection(name, args), missing_text(key, name));
      }
      Json wrong = args;
      wrong[key] = 7;
      EXPECT_EQ(h.rejection(name, wrong),
                fmt::format("invalid args `{}` for command `{}`: invalid type: integer `7`, expected {}", key, name,
                            expected_kind));
      args[key] = param.arg == ArgKind::Bool     ? Json(true)
                  : param.arg == ArgKind::Record ? Json::object()
                                                 : Json("x");
    }
  }
}

TEST(Dispatcher, KnowsEveryDeclaredNameOnce) {
  Harness h;
  std::set<std::string> names;
  for (const auto& declared : h.table.commands()) {
    const std::string name(declared.info.name);
    EXPECT_TRUE(names.insert(name).second) << name << " is declared twice";
    EXPECT_TRUE(h.call(name).recognised) << name;
    EXPECT_TRUE(h.call(name).answer.has_value()) << name << " left unanswered";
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
  std::set<std::string> sync;
  for (const auto& declared : h.table.commands()) {
    const std::string name(declared.info.name);
    SCOPED_TRACE(name);
    auto answered = std::make_shared<bool>(false);
    CommandCall c{name, Json::object(), "main", Reply([answered](Answer) { *answered = true; })};
    ASSERT_TRUE(dispatch_command(h.table, h.env, std::move(c)));
    EXPECT_EQ(h.tasks.empty(), declared.info.runs == Runs::Sync);
    if (h.tasks.empty()) {
      EXPECT_TRUE(*answered);
      sync.insert(name);
    } else {
      EXPECT_FALSE(*answered);
      ASSERT_EQ(h.tasks.size(), 1u);
      h.tasks.front()();
      h.tasks.clear();
      EXPECT_TRUE(*answered);
    }
  }
  // The keyring's two commands only read or post to the keyring's own thread: they never wait.
  EXPECT_EQ(sync, (std::set<std::string>{"cmd_draws_own_titlebar", "cmd_sign_up_url", "cmd_cancel_browser_sign_in",
                                         "cmd_get_keyring_state", "cmd_unlock_keyring"}));
}

// Without the application there are no registered folders or clock: the program's bodies that
// read them refuse the call rather than reach the member's own files or the system clock.
TEST(Dispatcher, BodiesNeedingTheApplicationsServicesRefuseWithoutIt) {
  Harness h;
  for (const char* field : {"pool", "state", "settings", "activeSettingsOrgId"}) manage_state(h.states, field);
  const std::vector<std::pair<std::string, Json>> calls = {
      {"cmd_is_privacy_accepted", Json::object()},
      {"cmd_accept_privacy", Json::object()},
      {"start_worker_timer", Json{{"projectId", "p1"}}},
      {"cmd_get_today_secs", Json::object()},
      {"cmd_add_note", Json{{"projectId", "p1"}, {"content", "x"}}},
  };
  for (const auto& [name, args] : calls)
    EXPECT_EQ(h.rejection(name, args), name + " is not available in this build");
}

// A table answers the names of its own entries and no other, with the body its entry declares.
TEST(Dispatcher, OnlyATablesOwnEntriesAreCommands) {
  CommandTable table({command("cmd_get_today_secs", Runs::Sync, takes(), answers("number"),
                              [](const CommandCall&, const CommandEnv&) { return Json(42); })});
  EXPECT_EQ(table.find("cmd_not_a_command"), nullptr);
  EXPECT_EQ(table.find("cmd_get_timer_state"), nullptr);
  ASSERT_NE(table.find("cmd_get_today_secs"), nullptr);
  std::optional<Answer> answer;
  EXPECT_TRUE(dispatch_command(table, CommandEnv{}, {"cmd_get_today_secs", Json::object(), "main",
                                                      Reply([&](Answer a) { answer = std::move(a); })}));
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(**answer, Json(42));
  EXPECT_FALSE(dispatch_command(table, CommandEnv{}, {"cmd_not_a_command", Json::object(), "main", Reply()}));
}

// Bodies declared with the parameters the real ones take, answering with what they were given,
// so the values taken can be checked without the subsystems behind them.
std::vector<Command> probe_commands() {
  return {
      command("cmd_set_compact_mode", Runs::Async, takes(flag("compact")), answers("string"),
              [](const CommandCall&, const CommandEnv&, bool compact) { return Json(compact ? "compact" : "normal"); }),
      command("cmd_update_tray_status", Runs::Async, takes(managed::tray, flag("isRunning"), text("timeStr")),
              answers("string"),
              [](const CommandCall&, const CommandEnv&, std::shared_ptr<state::TrayState>, bool running,
                 const std::string& time) { return Json(fmt::format("{} {}", running, time)); }),
      command("start_worker_timer", Runs::Async,
              takes(text("projectId"), managed::timer_state, managed::pool, managed::settings), answers("string"),
              [](const CommandCall&, const CommandEnv&, const std::string& project, auto&&...) { return Json(project); }),
      command("cmd_resume_after_idle", Runs::Async, takes(managed::timer_state, optional_text("projectId")),
              answers("string"),
              [](const CommandCall&, const CommandEnv&, std::shared_ptr<timer::TimerHandle>,
                 const std::optional<std::string>& project) { return project ? Json(*project) : Json("<none>"); }),
      command("cmd_set_ui_prefs", Runs::Async, takes(record("patch", "UiPrefsPatch")), answers("UiPrefsPatch"),
              [](const CommandCall&, const CommandEnv&, Json patch) { return patch; }),
  };
}

// The program's own declarations: a call is rejected before any body runs.
TEST(Dispatcher, ArgumentRejectionTexts) {
  Harness h;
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
  manage_state(h.states, "state");
  EXPECT_EQ(h.rejection("cmd_resume_after_idle", std::nullopt),
            "invalid args `projectId` for command `cmd_resume_after_idle`: command cmd_resume_after_idle expected a "
            "value for key projectId but the IPC call used a bytes payload");
  EXPECT_EQ(h.rejection("cmd_resume_after_idle", Json{{"projectId", 7}}),
            "invalid args `projectId` for command `cmd_resume_after_idle`: invalid type: integer `7`, expected a "
            "string");
  EXPECT_EQ(h.rejection("cmd_update_tray_status", Json{{"isRunning", true}}),
            "invalid args `timeStr` for command `cmd_update_tray_status`: command cmd_update_tray_status missing "
            "required key timeStr");
}

TEST(Dispatcher, ArgumentsThatAreTaken) {
  Harness h;
  h.table = CommandTable(probe_commands());
  for (const char* field : {"trayState", "cache", "state", "pool", "settings"}) manage_state(h.states, field);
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
  EXPECT_EQ(**h.call("cmd_open_accessibility_settings").answer, Json(nullptr));
  EXPECT_EQ(**h.call("cmd_open_screen_recording_settings").answer, Json(nullptr));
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
  auto sign_in = std::make_shared<auth::BrowserSignInState>();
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
  h.table = CommandTable({command("cmd_get_client_prefs", Runs::Async, takes(), commands::answers("ClientPrefs"),
                                  [](const CommandCall&, const CommandEnv&) -> Answer {
                                    throw std::runtime_error("disk on fire");
                                  })});
  CommandCall c{"cmd_get_client_prefs", Json::object(), "main", Reply([&](Answer a) {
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
  h.table = CommandTable({command("cmd_get_client_prefs", Runs::Async, takes(), answers("number"),
                                  [](const CommandCall& c, const CommandEnv&) {
                                    c.reply(Json(1));
                                    c.reply(Json(2));
                                  })});
  CommandCall c{"cmd_get_client_prefs", Json::object(), "main", Reply([&](Answer a) { seen.push_back(a); })};
  dispatch_command(h.table, h.env, std::move(c));
  h.tasks.front()();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(*seen[0], Json(1));
}

}  // namespace
}  // namespace tembrel::app::commands
