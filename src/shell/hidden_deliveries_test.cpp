#include "shell/hidden_deliveries.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "shell/headless/headless_shell.hpp"

namespace tembrel::shell {
namespace {

// A rule for the tests: a hidden page is given a payload only when it differs from the last.
bool differs_from_last(const JsonValue* last, DeliveryClock::duration, const JsonValue& next) {
  return last == nullptr || *last != next;
}

struct HeldShell {
  HeldShell() {
    headless::HeadlessOptions o;
    o.context.windows = {WindowOptions{.label = "main", .visible = false},
                         WindowOptions{.label = "about", .visible = true}};
    built = headless::make_headless_app(std::move(o));
    app().hold_while_hidden("state", &differs_from_last);
    backend().clear_calls();
  }
  AppHandle& app() { return built.app(); }
  headless::HeadlessBackend& backend() { return *built.backend; }
  // What reached the pages and what was done to the windows, in order.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& c : backend().calls())
      if (c.starts_with("emit") || c.starts_with("show") || c.starts_with("set_focus")) out.push_back(c);
    return out;
  }
  std::vector<JsonValue> payloads(const std::string& target) {
    std::vector<JsonValue> out;
    for (const auto& e : backend().emitted())
      if (e.target.value_or("*") == target) out.push_back(e.payload);
    return out;
  }
  headless::HeadlessApp built;
};

TEST(HiddenDeliveries, AHiddenWindowGetsWhatTheRuleLetsThroughAndTheNewestRestBeforeItIsShown) {
  HeldShell s;
  auto main = *s.app().get_window("main");
  for (int v : {1, 1, 1, 2, 2, 3, 3}) ASSERT_TRUE(s.app().emit_to("main", "state", v));
  ASSERT_TRUE(s.app().emit_to("main", "other", "x"));  // no rule: always given
  EXPECT_EQ(s.payloads("main"), (std::vector<JsonValue>{1, 2, 3, "x"}));

  s.backend().clear_calls();
  s.backend().clear_emitted();
  ASSERT_TRUE(main.show());
  EXPECT_EQ(s.calls(), (std::vector<std::string>{"emit main state", "show main"}));
  EXPECT_EQ(s.payloads("main"), (std::vector<JsonValue>{3}));

  // Shown, every one is given; nothing is left to give at the next show.
  s.backend().clear_emitted();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.app().emit_to("main", "state", 3));
  EXPECT_EQ(s.payloads("main").size(), 3u);
  ASSERT_TRUE(main.hide());
  s.backend().clear_calls();
  ASSERT_TRUE(main.show());
  EXPECT_EQ(s.calls(), (std::vector<std::string>{"show main"}));

  // Brought to the front from hidden: the same.
  ASSERT_TRUE(main.hide());
  ASSERT_TRUE(s.app().emit_to("main", "state", 4));
  ASSERT_TRUE(s.app().emit_to("main", "state", 4));
  s.backend().clear_calls();
  ASSERT_TRUE(main.set_focus());
  EXPECT_EQ(s.calls(), (std::vector<std::string>{"emit main state", "set_focus main"}));
}

TEST(HiddenDeliveries, AWindowShownOtherwiseOrAPageThatListensAnewIsGivenTheNewest) {
  HeldShell s;
  ASSERT_TRUE(s.app().emit_to("main", "state", 1));
  ASSERT_TRUE(s.app().emit_to("main", "state", 1));
  s.backend().clear_emitted();
  // The desktop shows the window, not the program.
  s.backend().set_window_state("main", true, false, false);
  WindowEvent shown(WindowEventKind::VisibilityChanged);
  s.backend().raise_event("main", shown);
  EXPECT_EQ(s.payloads("main"), (std::vector<JsonValue>{1}));

  s.backend().set_window_state("main", false, false, false);
  s.backend().clear_emitted();
  ASSERT_TRUE(s.app().emit_to("main", "state", 1));
  EXPECT_TRUE(s.payloads("main").empty());
  // A new page begins to listen: it has had nothing yet.
  ASSERT_TRUE(s.backend().invoke("main", "shell:event.listen", {{"event", "state"}}).get().ok);
  ASSERT_TRUE(s.app().emit_to("main", "state", 1));
  EXPECT_EQ(s.payloads("main"), (std::vector<JsonValue>{1}));
}

// Once the window is known to be hidden, what its rule holds back is held by the sender alone:
// the backend is not asked, until the window is seen shown again.
TEST(HiddenDeliveries, WhatIsHeldFromAWindowKnownHiddenAsksTheBackendNothing) {
  HeldShell s;
  auto main = *s.app().get_window("main");
  const auto queries = [&] {
    const auto calls = s.backend().calls();
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("query_window main"); });
  };
  ASSERT_TRUE(s.app().emit_to("main", "state", 1));  // not known yet: the backend is asked
  s.backend().clear_calls();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.app().emit_to("main", "state", 1));
  EXPECT_EQ(queries(), 0);
  ASSERT_TRUE(s.app().emit_to("main", "state", 2));  // let through by the rule: decided as before
  EXPECT_EQ(s.payloads("main"), (std::vector<JsonValue>{1, 2}));

  // The desktop shows it: from then on each event goes to the page.
  s.backend().set_window_state("main", true, false, false);
  WindowEvent shown(WindowEventKind::VisibilityChanged);
  s.backend().raise_event("main", shown);
  s.backend().clear_emitted();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(s.app().emit_to("main", "state", 2));
  EXPECT_EQ(s.payloads("main"), (std::vector<JsonValue>{2, 2}));

  // Hidden through its handle, then gone: held without asking, then asked again.
  ASSERT_TRUE(main.hide());
  s.backend().clear_calls();
  s.backend().clear_emitted();
  ASSERT_TRUE(s.app().emit_to("main", "state", 2));
  EXPECT_EQ(queries(), 0);
  EXPECT_TRUE(s.payloads("main").empty());
  ASSERT_TRUE(main.destroy());
  ASSERT_TRUE(s.app().emit_to("main", "state", 2));
  EXPECT_GT(queries(), 0);
}

TEST(HiddenDeliveries, AnEventToEveryWindowIsHeldOnlyFromTheHiddenOnes) {
  HeldShell s;
  ASSERT_TRUE(s.app().emit("state", 1));
  ASSERT_TRUE(s.app().emit("state", 1));
  EXPECT_EQ(s.calls(), (std::vector<std::string>{"emit * state", "emit about state"}));
}

}  // namespace
}  // namespace tembrel::shell
