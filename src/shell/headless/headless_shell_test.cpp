#include "shell/headless/headless_shell.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "shell/app_handle.hpp"

namespace tembrel::shell::headless {
namespace {

using namespace std::chrono_literals;

PageAnswer answer(std::future<PageAnswer> f) {
  EXPECT_EQ(f.wait_for(5s), std::future_status::ready);
  return f.get();
}

// The threads a handler started, joined when the handler goes with its app.
struct OwnedThreads {
  std::mutex mu;
  std::vector<std::thread> list;
  ~OwnedThreads() {
    for (auto& t : list) t.join();
  }
};

// A handler that knows two commands: one answered at once, one answered later from a thread.
CommandHandler two_commands(std::vector<std::string>* seen = nullptr) {
  return [seen, threads = std::make_shared<OwnedThreads>()](const AppHandle&, Invocation& inv) {
    if (seen) seen->push_back(inv.window_label + " " + inv.command);
    if (inv.command == "cmd_draws_own_titlebar") {
      inv.responder.resolve(true);
      return true;
    }
    if (inv.command == "cmd_later") {
      std::lock_guard lock(threads->mu);
      threads->list.emplace_back([r = inv.responder] { r.reject(JsonValue{{"reason", "r"}, {"message", "m"}}); });
      return true;
    }
    if (inv.command == "cmd_bytes") {
      const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&inv.args);
      inv.responder.resolve(bytes ? JsonValue(bytes->size()) : JsonValue("json"));
      return true;
    }
    if (inv.command == "cmd_forgets") return true;  // never answers: the shell must still answer once
    return false;
  };
}

HeadlessApp app_with_main(CommandHandler handler = two_commands(), WindowEventHandler events = {}) {
  HeadlessOptions o;
  o.context.windows = {WindowOptions{.label = "main", .url = "index.html", .title = "Tembrel", .visible = false}};
  o.command_handler = std::move(handler);
  o.window_event_handler = std::move(events);
  o.plugins.push_back(plugins::notifications());
  o.plugins.push_back(plugins::url_opener());
  o.plugins.push_back(plugins::autostart());
  return make_headless_app(std::move(o));
}

TEST(Bridge, EachCallGetsExactlyOneAnswer) {
  std::vector<std::string> seen;
  auto app = app_with_main(two_commands(&seen));
  ASSERT_TRUE(app.backend);
  struct Case {
    const char* command;
    bool ok;
    JsonValue value;
  } cases[] = {
      {"cmd_draws_own_titlebar", true, true},
      {"cmd_later", false, JsonValue{{"reason", "r"}, {"message", "m"}}},
      {"cmd_draws_own_titlebaR", false, "Command cmd_draws_own_titlebaR not found"},
      {"cmd_draws_own_titleba", false, "Command cmd_draws_own_titleba not found"},
      {"cmd_forgets", false, Responder::kUnansweredText},
  };
  for (const auto& c : cases) {
    auto a = answer(app.backend->invoke("main", c.command));
    EXPECT_EQ(a.ok, c.ok) << c.command;
    EXPECT_EQ(a.value, c.value) << c.command;
  }
  EXPECT_EQ(seen.front(), "main cmd_draws_own_titlebar");
}

TEST(Bridge, RawBytesReachTheHandlerAsBytes) {
  auto app = app_with_main();
  auto a = answer(app.backend->invoke_bytes("main", "cmd_bytes", {1, 2, 3}));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, 3);
  EXPECT_EQ(answer(app.backend->invoke("main", "cmd_bytes")).value, "json");
}

TEST(Bridge, OnlyTheProgramsOwnPagesInItsWindowsReachCommands) {
  std::vector<std::string> seen;
  auto app = app_with_main(two_commands(&seen));
  auto foreign = answer(app.backend->invoke("main", "cmd_draws_own_titlebar", JsonValue::object(), false));
  EXPECT_FALSE(foreign.ok);
  EXPECT_EQ(foreign.value, "cmd_draws_own_titlebar not allowed");
  auto unknown_window = answer(app.backend->invoke("intruder", "cmd_draws_own_titlebar"));
  EXPECT_FALSE(unknown_window.ok);
  EXPECT_TRUE(seen.empty());  // the handler never saw either call
}

TEST(Bridge, ResponderAnswersOnlyOnce) {
  std::vector<std::pair<bool, JsonValue>> delivered;
  {
    Responder r([&](bool ok, JsonValue v) { delivered.emplace_back(ok, std::move(v)); });
    Responder copy = r;
    EXPECT_TRUE(r.resolve(1));
    EXPECT_FALSE(copy.reject("late"));
    EXPECT_FALSE(r.resolve(2));
    EXPECT_TRUE(copy.answered());
  }
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(delivered[0].first);
  EXPECT_EQ(delivered[0].second, 1);
}

TEST(Bridge, ShellOperationsFollowThePermissionSet) {
  auto app = app_with_main();
  auto& b = *app.backend;
  b.set_window_state("main", true, false, true);

  auto minimized = answer(b.invoke("main", "shell:window.minimize"));
  EXPECT_TRUE(minimized.ok);
  EXPECT_TRUE(b.window("main")->minimized);

  auto hide = answer(b.invoke("main", "shell:window.hide"));
  EXPECT_FALSE(hide.ok);
  EXPECT_EQ(hide.value, "window:hide not allowed");
  EXPECT_TRUE(b.window("main")->visible);

  EXPECT_TRUE(answer(b.invoke("main", "shell:opener.open_url", {{"url", "https://example.org"}})).ok);
  auto file = answer(b.invoke("main", "shell:opener.open_url", {{"url", "file:///etc/passwd"}}));
  EXPECT_FALSE(file.ok);
  EXPECT_EQ(b.urls_opened(), std::vector<std::string>{"https://example.org"});

  auto notify = answer(b.invoke("main", "shell:notification.notify", {{"title", "Tembrel"}, {"body", "Hi"}}));
  EXPECT_TRUE(notify.ok);
  ASSERT_EQ(b.notifications_shown().size(), 1u);
  EXPECT_EQ(b.notifications_shown()[0].body, "Hi");

  auto foreign = answer(b.invoke("main", "shell:window.minimize", JsonValue::object(), false));
  EXPECT_EQ(foreign.value, "window:minimize not allowed");
}

class OneReleaseUpdater final : public Updater {
 public:
  ShellResult<std::optional<UpdateInfo>> check() override {
    return std::optional<UpdateInfo>(UpdateInfo{"1.2.3", "https://example.org/p", "sig", "fixes"});
  }
  ShellResult<std::vector<std::uint8_t>> download(const UpdateInfo&, Progress) override { return shell_error("no"); }
  ShellResult<void> install(const UpdateInfo&, const std::vector<std::uint8_t>&) override { return shell_error("no"); }
};

TEST(Bridge, UpdateChecksRunOnTheProgramsBlockingWorkOrAreRefused) {
  OwnedThreads threads;
  int handed_over = 0;
  auto make = [&](bool with_blocking_work) {
    HeadlessOptions o;
    o.context.windows = {WindowOptions{.label = "main", .url = "index.html", .title = "Tembrel", .visible = false}};
    o.plugins.push_back(plugins::updater(std::make_shared<OneReleaseUpdater>()));
    if (with_blocking_work) {
      o.blocking_work = [&](std::function<void()> work) {
        ++handed_over;
        std::lock_guard lock(threads.mu);
        threads.list.emplace_back(std::move(work));
      };
    }
    return make_headless_app(std::move(o));
  };

  auto app = make(true);
  auto found = answer(app.backend->invoke("main", "shell:updater.check"));
  EXPECT_TRUE(found.ok);
  EXPECT_EQ(found.value, (JsonValue{{"version", "1.2.3"}, {"notes", "fixes"}}));
  EXPECT_EQ(handed_over, 1);

  auto without = make(false);
  auto refused = answer(without.backend->invoke("main", "shell:updater.check"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "the window shell has nowhere to run an update check");
}

TEST(Bridge, PageEmitsReachOtherWindows) {
  auto app = app_with_main();
  auto a = answer(app.backend->invoke("main", "shell:event.emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}));
  EXPECT_TRUE(a.ok);
  auto events = app.backend->emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "ping");
  EXPECT_EQ(events[0].payload, (JsonValue{{"n", 1}}));
}

TEST(Windows, CloseRequestsGoThroughTheHandler) {
  bool prevent = true;
  std::vector<std::string> seen;
  auto app = app_with_main(two_commands(), [&](const Window& w, WindowEvent& e) {
    seen.push_back(w.label() + " " + std::to_string(static_cast<int>(e.kind())));
    if (e.kind() == WindowEventKind::CloseRequested && prevent) e.prevent_close();
  });
  auto& b = *app.backend;
  EXPECT_TRUE(b.request_close("main"));
  EXPECT_TRUE(b.window("main"));

  // Closing through the handle asks the same handler.
  auto main = app.app().get_window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->close());
  EXPECT_TRUE(b.window("main"));

  prevent = false;
  EXPECT_FALSE(b.request_close("main"));
  EXPECT_FALSE(b.window("main"));
  EXPECT_EQ(seen.back(), "main " + std::to_string(static_cast<int>(WindowEventKind::Destroyed)));
  // A handle to a gone window fails instead of acting on nothing.
  auto shown = main->show();
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().message, "window 'main' not found");
  EXPECT_FALSE(app.app().get_window("main"));
}

TEST(Windows, OperationsChangeStateAndInjectedFailuresSurface) {
  auto app = app_with_main();
  auto& b = *app.backend;
  auto w = *app.app().get_window("main");
  EXPECT_EQ(w.is_visible(), false);
  EXPECT_TRUE(w.show());
  EXPECT_TRUE(w.set_decorations(false));
  EXPECT_TRUE(w.set_always_on_top(true));
  EXPECT_TRUE(w.navigate("/idle?standby=1"));
  EXPECT_EQ(w.url(), "tembrel://localhost/idle?standby=1");
  EXPECT_EQ(w.is_visible(), true);
  EXPECT_EQ(w.is_decorated(), false);
  EXPECT_EQ(w.is_always_on_top(), true);

  b.fail("hide main", "no hiding today");
  auto hidden = w.hide();
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message, "no hiding today");
  EXPECT_EQ(w.is_visible(), true);
  b.fail("query_window main Focused");
  EXPECT_FALSE(w.is_focused());

  auto calls = b.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_decorations main false"), calls.end());

  auto dup = app.app().build_window({.label = "main"});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "a window with the label 'main' already exists");
}

TEST(Events, GoToAllOrOneWindow) {
  auto app = app_with_main();
  EXPECT_TRUE(app.app().emit("timer-tick", {{"elapsed", 5}}));
  EXPECT_TRUE(app.app().emit_to("main", "hid-to-tray", nullptr));
  auto events = app.backend->emitted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].target);
  EXPECT_EQ(events[0].payload["elapsed"], 5);
  EXPECT_EQ(events[1].target, "main");
  EXPECT_EQ(events[1].event, "hid-to-tray");
}

TEST(Tray, ItemsChangeAndClicksReachTheHandler) {
  auto app = app_with_main();
  std::vector<std::string> clicks;
  TrayOptions o;
  o.id = "main";
  o.tooltip = "Tembrel";
  o.menu = {MenuEntry::item("timer_toggle", "Start Timer"), MenuEntry::item("add_note", "Add a note", false),
            MenuEntry::separator(), MenuEntry::icon_item("quit", "Quit Tembrel", "Remove", "CmdOrCtrl+Q")};
  o.on_menu_event = [&](const AppHandle&, const std::string& id) { clicks.push_back(id); };
  auto tray = app.app().build_tray(o);
  ASSERT_TRUE(tray);
  EXPECT_FALSE(app.app().build_tray(o));  // one tray per id

  auto found = app.app().tray_by_id("main");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->tooltip().value(), std::optional<std::string>("Tembrel"));
  EXPECT_TRUE(found->set_tooltip("Tembrel - 0:05"));
  EXPECT_EQ(found->tooltip().value(), std::optional<std::string>("Tembrel - 0:05"));

  auto note = found->item("add_note");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->is_enabled(), false);
  EXPECT_TRUE(note->set_enabled(true));
  EXPECT_EQ(note->is_enabled(), true);
  EXPECT_FALSE(found->item("nope"));

  app.backend->click_tray_item("main", "quit");
  app.backend->click_tray_item("main", "unknown");
  EXPECT_EQ(clicks, (std::vector<std::string>{"quit", "unknown"}));
  EXPECT_FALSE(app.app().tray_by_id("other"));
}

TEST(Threads, CallsFromOtherThreadsWork) {
  auto app = app_with_main();
  AppHandle handle = app.app();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([handle, i] {
      for (int n = 0; n < 50; ++n) {
        (void)handle.emit("tick", {{"thread", i}, {"n", n}});
        (void)handle.get_window("main")->is_visible();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(app.backend->emitted().size(), 200u);
}

}  // namespace
}  // namespace tembrel::shell::headless
