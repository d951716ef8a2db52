// Runs inside the throw-away desktop: answers of the bridge that arrive late, for a page that
// is gone (another took its place, or its window closed), while the script engine of the
// program's own process lets go of what it had made for the calls.
#include "shell/gtk/gtk_shell.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "shell/builder.hpp"
#include "shell/gtk/testing/gtk_testing.hpp"

namespace tembrel::shell::gtk {
namespace {

// The engine drops the script context it reads the pages' messages into once it has been unused
// for 10 s; these waits lie well past that.
constexpr int kPastTheEnginesRelease = 22'000;

const char* kAskerPage = R"(<!doctype html><html><head><meta charset="utf-8"><script src="/asker.js"></script></head>
<body></body></html>)";
const char* kAskerScript = "window.__TEMBREL__.invoke('cmd_slow');";

const char* kReplacedPage = R"(<!doctype html><html><head><meta charset="utf-8"><script src="/replaced.js"></script></head>
<body></body></html>)";
const char* kReplacedScript = R"(
const b = window.__TEMBREL__;
// Every answer the page is handed is parsed: one meant for the page it replaced would show here.
const parse = JSON.parse;
JSON.parse = (text, reviver) => {
  const v = parse(text, reviver);
  if (v && v.value === 'late') b.invoke('cmd_report', {kind: 'stray', value: text});
  return v;
};
b.listen('go', e => b.invoke('cmd_echo', e.payload).then(v => b.invoke('cmd_report', {kind: 'replaced echo', value: v})));
b.invoke('cmd_slow');
b.invoke('cmd_report', {kind: 'replaced', value: true});
)";

const char* kOtherPage = R"(<!doctype html><html><head><meta charset="utf-8"><script src="/other.js"></script></head>
<body></body></html>)";
const char* kOtherScript = R"(
const b = window.__TEMBREL__;
b.listen('go', e => b.invoke('cmd_echo', e.payload).then(v => b.invoke('cmd_report', {kind: 'echo', value: v})));
// Many calls in a row, each answer a text of its own: the engine keeps what it made for them.
b.listen('burst', () => Promise.all(Array.from({length: 64}, (_, i) => b.invoke('cmd_echo', {n: i, text: 'answer ' + i})))
    .then(v => b.invoke('cmd_report', {kind: 'burst', value: v.length})));
b.invoke('cmd_report', {kind: 'ready', value: true});
)";

class Pages final : public AssetTable {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    static const std::map<std::string_view, const char*> files = {
        {"/asker.html", kAskerPage},       {"/asker.js", kAskerScript}, {"/replaced.html", kReplacedPage},
        {"/replaced.js", kReplacedScript}, {"/other.html", kOtherPage}, {"/other.js", kOtherScript}};
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second, it->second + std::string_view(it->second).size());
  }
  std::vector<std::string> paths() const override {
    return {"/asker.html", "/asker.js", "/replaced.html", "/replaced.js", "/other.html", "/other.js"};
  }
  std::vector<std::string> script_hashes() const override { return {}; }
};

AppContext two_windows() {
  AppContext c;
  c.product_name = "Tembrel";
  c.version = "1.0.36";
  c.identifier = "io.tembrel.xtest";
  c.permissions.windows = {"asker", "other"};
  c.permissions.operations = {"event:listen", "event:unlisten"};
  c.assets = std::make_shared<Pages>();
  c.windows = {WindowOptions{.label = "asker", .url = "/asker.html", .title = "Asker", .inner_size = {300, 200}, .visible = true},
               WindowOptions{.label = "other", .url = "/other.html", .title = "Other", .inner_size = {300, 200}, .visible = true}};
  return c;
}

// A call still being answered when another page takes its page's place: the answer reaches no
// page, and the new page's calls are answered. Then a call still being answered when its window
// closes, answered once the engine has let go of the script context the call came in: the program
// lives on past the engine's release of what it made for that answer, and the next call, from the
// other window, is answered.
TEST(GtkBridge, AnAnswerOwedToAReplacedPageOrAClosedWindowReachesNoOneAndTheProgramRunsOn) {
  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error();
  std::optional<Responder> slow;
  std::map<std::string, JsonValue> reports;
  AppBuilder builder;
  builder.invoke_handler([&](const AppHandle&, Invocation& inv) {
    if (inv.command == "cmd_slow") {
      slow = inv.responder;  // answered later, by the test
      return true;
    }
    if (inv.command == "cmd_echo") return inv.responder.resolve(std::get<JsonValue>(inv.args)), true;
    if (inv.command != "cmd_report") return false;
    const auto& args = std::get<JsonValue>(inv.args);
    reports[args["kind"].get<std::string>()] = args["value"];
    inv.responder.resolve(nullptr);
    return true;
  });
  auto built = builder.build(two_windows(), std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  AppHandle app = built->handle();
  // Under the memory check on a busy machine the pages take their time.
  ASSERT_TRUE(pump_until([&] { return slow.has_value() && reports.contains("ready"); }, 180'000));

  const Responder first_page_call = *std::exchange(slow, std::nullopt);
  ASSERT_TRUE(app.get_window("asker")->navigate("/replaced.html"));
  ASSERT_TRUE(pump_until([&] { return slow.has_value() && reports.contains("replaced"); }, 120'000));
  EXPECT_TRUE(first_page_call.resolve("late"));
  ASSERT_TRUE(app.emit_to("asker", "go", JsonValue{{"n", 3}}));
  ASSERT_TRUE(pump_until([&] { return reports.contains("replaced echo"); }, 60'000)) << "the new page's call got no answer";
  EXPECT_EQ(reports["replaced echo"], (JsonValue{{"n", 3}}));
  // Its answer would have come before the echo's: scripts run in a page in the order they are sent.
  EXPECT_FALSE(reports.contains("stray")) << "the page that replaced the asker's got its answer: " << reports["stray"];

  // No page says anything meanwhile: the engine releases the context of the call.
  pump_until([] { return false; }, 12'000);
  ASSERT_TRUE(app.get_window("asker")->destroy());
  pump_until([] { return false; }, 300);
  EXPECT_TRUE(slow->resolve("late"));
  ASSERT_TRUE(app.emit_to("other", "burst", nullptr));
  ASSERT_TRUE(pump_until([&] { return reports.contains("burst"); }, 60'000));
  EXPECT_EQ(reports["burst"], 64);
  pump_until([] { return false; }, kPastTheEnginesRelease);

  ASSERT_TRUE(app.emit_to("other", "go", JsonValue{{"n", 7}}));
  ASSERT_TRUE(pump_until([&] { return reports.contains("echo"); }, 60'000)) << "the other window's call got no answer";
  EXPECT_EQ(reports["echo"], (JsonValue{{"n", 7}}));
}

}  // namespace
}  // namespace tembrel::shell::gtk
