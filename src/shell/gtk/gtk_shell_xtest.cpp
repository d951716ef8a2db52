// Runs inside the throw-away desktop: a real window, a page from the asset table, the bridge.
#include "shell/gtk/gtk_shell.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "shell/builder.hpp"
#include "shell/gtk/testing/gtk_testing.hpp"
#include "tembrel/build_config.hpp"
#include "util/log.hpp"

namespace tembrel::shell::gtk {
namespace {

// The pages run under the scheme's content policy: their script and style sheet are files of
// the table, as the interface's are.
const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/page.css"><script src="/page.js"></script></head><body></body></html>)";

const char* kPageStyle = "html,body{margin:0;height:100%;background:#2c5ee8}";

const char* kPageScript = R"(
const b = window.__TEMBREL__;
const route = location.pathname + location.search;
b.invoke('cmd_draws_own_titlebar').then(v => b.invoke('cmd_report', {kind: 'titlebar', value: v, route: route}));
b.invoke('cmd_missing').catch(e => b.invoke('cmd_report', {kind: 'missing', value: e}));
b.invoke('shell:window.hide').catch(e => b.invoke('cmd_report', {kind: 'hide', value: e}));
// Any event payload the page reads goes through JSON.parse: one that names "unheard" is reported.
const parse = JSON.parse;
JSON.parse = (text, reviver) => {
  if (typeof text === 'string' && text.includes('"unheard"')) b.invoke('cmd_report', {kind: 'unheard', value: text});
  return parse(text, reviver);
};
b.listen('ping', e => b.invoke('cmd_report', {kind: 'ping', value: e.payload}));
const states = [];
b.listen('state', e => { states.push(e.payload); b.invoke('cmd_report', {kind: 'states', value: states.slice()}); })
  .then(() => b.invoke('cmd_report', {kind: 'listening', value: true}));
b.listen('leave', () => { b.invoke('cmd_report', {kind: 'leaving', value: location.href}).then(() => { location.href = 'http://127.0.0.1:8123/elsewhere'; }); });
fetch('/data.json').then(r => r.json()).then(j => b.invoke('cmd_report', {kind: 'fetch', value: j}));
)";

// A page that tries what the policy forbids: an inline script and style, a style attribute in
// its markup, eval, and a request to another port of this machine (given in its address).
const char* kPolicyPage = R"(<!doctype html><html><head><meta charset="utf-8">
<style>#inline-style{width:123px}</style>
<script src="/policy.js"></script>
<script>window.inlineRan = true;</script>
</head><body><div id="inline-style"></div><div id="attr-style" style="width:77px"></div><div id="dom-style"></div>
</body></html>)";

const char* kPolicyScript = R"(
const violations = [];
document.addEventListener('securitypolicyviolation', e => violations.push(e.effectiveDirective || e.violatedDirective));
window.addEventListener('load', async () => {
  const width = id => document.getElementById(id).getBoundingClientRect().width;
  document.getElementById('dom-style').style.width = '55px';
  let evalRan = false;
  try { eval('evalRan = true'); } catch (e) {}
  const own = await fetch('/data.json').then(r => r.json()).then(j => j.from, e => 'failed: ' + e);
  const stop = new AbortController();
  setTimeout(() => stop.abort(), 3000);
  const other = await fetch('http://127.0.0.1:' + new URLSearchParams(location.search).get('port') + '/probe', {signal: stop.signal})
      .then(() => 'reached', e => stop.signal.aborted ? 'timed out' : 'refused');
  window.__TEMBREL__.invoke('cmd_report', {kind: 'policy', value: {inline: !!window.inlineRan,
      inline_style: width('inline-style'), attr_style: width('attr-style'), dom_style: width('dom-style'),
      eval: evalRan, own: own, other: other, violations: violations}});
});
)";

// A field that reports each key it gets, as a small window's form would.
const char* kKeysPage = R"(<!doctype html><html><head><meta charset="utf-8"><script src="/keys.js"></script></head>
<body><textarea autofocus></textarea></body></html>)";
const char* kKeysScript =
    "window.addEventListener('keydown', e => window.__TEMBREL__.invoke('cmd_report', {kind: 'key', value: e.key}));";

// A page that keeps every event it is given, mixed with answers to calls of its own, and hands
// them all back when asked.
const char* kEventsPage = R"(<!doctype html><html><head><meta charset="utf-8"><script src="/events.js"></script></head>
<body></body></html>)";
const char* kEventsScript = R"(
const b = window.__TEMBREL__;
const got = [];
const calls = [];
b.listen('seq', e => {
  got.push(e.payload);
  // Every 500th event asks something: its answer comes while more events are on their way.
  if (e.payload.n % 500 === 0) calls.push(b.invoke('cmd_echo', {n: e.payload.n}).then(v => got.push({answer: v.n})));
}).then(() => b.listen('hand-back', () => Promise.all(calls).then(() => b.invoke('cmd_report', {kind: 'events', value: got}))))
  .then(() => b.invoke('cmd_report', {kind: 'listening', value: true}));
)";

class Table final : public AssetTable {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    std::string s;
    if (path == "/index.html") s = kPage;
    else if (path == "/page.css") s = kPageStyle;
    else if (path == "/page.js") s = kPageScript;
    else if (path == "/policy.html") s = kPolicyPage;
    else if (path == "/policy.js") s = kPolicyScript;
    else if (path == "/keys.html") s = kKeysPage;
    else if (path == "/keys.js") s = kKeysScript;
    else if (path == "/data.json") s = R"({"from":"table"})";
    else if (path == "/events.html") s = kEventsPage;
    else if (path == "/events.js") s = kEventsScript;
    else return std::nullopt;
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }
  std::vector<std::string> paths() const override {
    return {"/index.html", "/page.css", "/page.js", "/policy.html", "/policy.js", "/keys.html", "/keys.js", "/data.json",
            "/events.html", "/events.js"};
  }
  std::vector<std::string> script_hashes() const override { return {}; }
};

struct Reports {
  std::mutex mu;
  std::map<std::string, JsonValue> by_kind;
  std::map<std::string, std::string> routes;
  bool has(const std::string& k) {
    std::lock_guard l(mu);
    return by_kind.contains(k);
  }
  JsonValue get(const std::string& k) {
    std::lock_guard l(mu);
    return by_kind[k];
  }
  // The command handler of the pages: keeps what they report, answers the titlebar question and
  // echoes.
  bool take(Invocation& inv) {
    if (inv.command == "cmd_draws_own_titlebar") {
      inv.responder.resolve(true);
      return true;
    }
    if (inv.command == "cmd_echo") {
      inv.responder.resolve(std::get<JsonValue>(inv.args));
      return true;
    }
    if (inv.command != "cmd_report") return false;
    const auto& args = std::get<JsonValue>(inv.args);
    std::lock_guard l(mu);
    by_kind[args["kind"].get<std::string>()] = args["value"];
    if (args.contains("route")) routes[inv.window_label] = args["route"].get<std::string>();
    inv.responder.resolve(nullptr);
    return true;
  }
};

AppContext context() {
  AppContext c;
  c.product_name = "Tembrel";
  c.version = "1.0.36";
  c.identifier = "io.tembrel.xtest";
  c.permissions.windows = {"main", "idle"};
  c.permissions.operations = {"event:listen", "event:unlisten", "window:minimize"};
  c.assets = std::make_shared<Table>();
  c.windows = {WindowOptions{.label = "main", .url = "/idle?standby=1", .title = "Tembrel", .inner_size = {410, 580}, .visible = true}};
  return c;
}

// The shell showing the windows of `c`, their pages' commands taken by `reports`.
std::expected<App, std::string> shell_for(AppContext c, Reports& reports) {
  auto backend = make_gtk_backend();
  if (!backend) return std::unexpected(backend.error());
  AppBuilder builder;
  builder.invoke_handler([&reports](const AppHandle&, Invocation& inv) { return reports.take(inv); });
  auto built = builder.build(std::move(c), std::move(*backend));
  if (!built) return std::unexpected(built.error().message);
  return std::move(*built);
}

TEST(GtkShell, PageFromTheTableTalksOverTheBridge) {
  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error();
  Backend* raw = backend->get();
  Reports reports;
  AppBuilder builder;
  builder.invoke_handler([&](const AppHandle&, Invocation& inv) { return reports.take(inv); });
  auto built = builder.build(context(), std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  AppHandle app = built->handle();

  ASSERT_TRUE(pump_until([&] { return reports.has("titlebar") && reports.has("missing") && reports.has("hide") && reports.has("fetch"); }, 30000));
  EXPECT_EQ(reports.get("titlebar"), true);
  EXPECT_EQ(reports.routes["main"], "/idle?standby=1");
  EXPECT_EQ(reports.get("missing"), "Command cmd_missing not found");
  EXPECT_EQ(reports.get("hide"), "window:hide not allowed");
  EXPECT_EQ(reports.get("fetch"), (JsonValue{{"from", "table"}}));

  // Events reach the page's listeners, and only the events someone in the page listens to reach
  // the page (the report of one that did would come before the ping's).
  ASSERT_TRUE(app.emit("nobody-listens", {{"marker", "unheard"}}));
  ASSERT_TRUE(app.emit("ping", {{"n", 1}}));
  ASSERT_TRUE(pump_until([&] { return reports.has("ping"); }, 10000));
  EXPECT_EQ(reports.get("ping"), (JsonValue{{"n", 1}}));
  EXPECT_FALSE(reports.has("unheard"));

  // Calls from another thread are carried over to the main thread.
  std::optional<ShellResult<bool>> visible_from_thread;
  std::thread t([&] { visible_from_thread = app.get_window("main")->is_visible(); });
  ASSERT_TRUE(pump_until([&] { return visible_from_thread.has_value(); }, 10000));
  t.join();
  EXPECT_EQ(*visible_from_thread, true);

  // A screenshot of the window shows the page's colour, kept as an artifact.
  pump_until([] { return false; }, 500);
  std::filesystem::path dir = std::filesystem::path(build::kBinaryDir) / "artifacts";
  std::filesystem::create_directories(dir);
  std::string png = (dir / "shell_gtk_main_window.png").string();
  auto shot = capture_window_png("Tembrel", png);
  ASSERT_TRUE(shot) << shot.error().message;
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), &err);
  ASSERT_NE(pb, nullptr);
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  const guchar* px = gdk_pixbuf_get_pixels(pb) + (h / 2) * gdk_pixbuf_get_rowstride(pb) + (w / 2) * gdk_pixbuf_get_n_channels(pb);
  EXPECT_NEAR(px[0], 0x2c, 8);
  EXPECT_NEAR(px[1], 0x5e, 8);
  EXPECT_NEAR(px[2], 0xe8, 8);
  g_object_unref(pb);

  // Pages of another origin never load: not from the program, not from the page itself.
  auto window = *app.get_window("main");
  EXPECT_FALSE(raw->navigate("main", "http://127.0.0.1:8123/elsewhere"));
  log::LogCapture capture;
  ASSERT_TRUE(app.emit("leave", nullptr));
  ASSERT_TRUE(pump_until([&] {
    for (const auto& r : capture.records())
      if (r.message.find("refused navigation of window main to http://127.0.0.1:8123/elsewhere") != std::string::npos) return true;
    return false;
  }, 10000));
  pump_until([] { return false; }, 300);
  EXPECT_EQ(window.url(), "tembrel://localhost/idle?standby=1");
}

// A hidden window's page is given the events it is held from the moment the window is shown:
// the newest of them, once, and then each event as it comes.
TEST(GtkShell, AHiddenPageIsGivenTheNewestHeldEventWhenShown) {
  Reports reports;
  AppContext c = context();
  c.windows[0].visible = false;
  auto built = shell_for(c, reports);
  ASSERT_TRUE(built) << built.error();
  AppHandle app = built->handle();
  app.hold_while_hidden("state", [](const JsonValue*, DeliveryClock::duration, const JsonValue&) { return false; });
  ASSERT_TRUE(pump_until([&] { return reports.has("listening"); }, 30000));

  for (int n = 1; n <= 2; ++n) ASSERT_TRUE(app.emit("state", {{"n", n}}));
  // Held by the thread that sends it: the main thread, busy here, is not waited for.
  auto sent = std::async(std::launch::async, [&] { return app.emit_to("main", "state", {{"n", 3}}); });
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_TRUE(sent.get());
  pump_until([] { return false; }, 1000);
  EXPECT_FALSE(reports.has("states"));

  auto window = *app.get_window("main");
  ASSERT_TRUE(window.show());
  ASSERT_TRUE(pump_until([&] { return reports.has("states"); }, 10000));
  ASSERT_TRUE(app.emit("state", {{"n", 4}}));
  ASSERT_TRUE(pump_until([&] { return reports.get("states").size() == 2; }, 10000));
  EXPECT_EQ(reports.get("states"), JsonValue::array({{{"n", 3}}, {{"n", 4}}}));
}

// Thousands of events, each with a payload of its own (texts a script would have to escape
// among them), reach the page each once and in the order they were sent, while answers to the
// page's own calls come in between them.
TEST(GtkShell, APageIsGivenThousandsOfEventsEachOnceInOrder) {
  Reports reports;
  AppContext c = context();
  c.windows[0].url = "/events.html";
  auto built = shell_for(c, reports);
  ASSERT_TRUE(built) << built.error();
  AppHandle app = built->handle();
  ASSERT_TRUE(pump_until([&] { return reports.has("listening"); }, 60000));

  constexpr int kEvents = 5000;
  const std::vector<std::string> texts = {"plain", "quote \" and backslash \\", "</script><script>", "line\nbreak\u2028",
                                          "caf\u00e9 \u65e5\u672c \U0001F600", "${n} `tick` 'single'"};
  JsonValue expected = JsonValue::array();
  for (int n = 1; n <= kEvents; ++n) {
    JsonValue payload{{"n", n}, {"text", texts[n % texts.size()] + " " + std::to_string(n * 7919 % 10007)}};
    ASSERT_TRUE(app.emit("seq", payload));
    expected.push_back(payload);
    // Now and then the page's calls are taken and answered, between the events.
    if (n % 50 == 0) pump_until([] { return false; }, 1);
  }
  ASSERT_TRUE(app.emit("hand-back", nullptr));
  ASSERT_TRUE(pump_until([&] { return reports.has("events"); }, 120000));

  JsonValue got = reports.get("events");
  JsonValue events = JsonValue::array();
  std::set<int> answered;
  for (const auto& e : got) {
    if (e.contains("answer")) answered.insert(e["answer"].get<int>());
    else events.push_back(e);
  }
  std::set<int> asked;
  for (int n = 500; n <= kEvents; n += 500) asked.insert(n);
  EXPECT_EQ(answered, asked);
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i)
    ASSERT_EQ(events[i], expected[i]) << "event " << i + 1 << " of " << kEvents;
}

// A port on this machine that is listened on and never answered: any connection to it stays queued.
struct SilentPort {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  std::uint16_t port = 0;
  SilentPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~SilentPort() { ::close(fd); }
  bool reached() const {
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c >= 0) ::close(c);
    return c >= 0;
  }
};

// The engine itself holds every page of the scheme to the content policy: what the page's own
// files do works, an inline script, inline style and eval do not, and nothing on another port of
// this machine is reached.
TEST(GtkShell, PagesOfTheSchemeRunUnderTheContentPolicy) {
  SilentPort other;
  ASSERT_NE(other.port, 0);
  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error();
  Reports reports;
  AppBuilder builder;
  builder.invoke_handler([&](const AppHandle&, Invocation& inv) { return reports.take(inv); });
  AppContext c = context();
  c.windows[0].url = "/policy.html?port=" + std::to_string(other.port);
  auto built = builder.build(c, std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  ASSERT_TRUE(pump_until([&] { return reports.has("policy"); }, 30000));
  const JsonValue got = reports.get("policy");
  EXPECT_EQ(got["inline"], false) << got.dump();
  EXPECT_NE(got["inline_style"], 123) << got.dump();
  EXPECT_NE(got["attr_style"], 77) << got.dump();
  EXPECT_EQ(got["dom_style"], 55) << "style properties set from the page's script apply: " << got.dump();
  EXPECT_EQ(got["eval"], false) << got.dump();
  EXPECT_EQ(got["own"], "table") << got.dump();
  EXPECT_EQ(got["other"], "refused") << got.dump();
  EXPECT_FALSE(other.reached()) << "no connection was even opened";
  bool connect_refused = false;
  for (const auto& v : got["violations"]) connect_refused |= v.get<std::string>().starts_with("connect-src");
  EXPECT_TRUE(connect_refused) << got.dump();
}

// A window opened on screen takes the keyboard without a click, and tells whenever it is shown,
// hidden, minimised or restored.
TEST(GtkShell, AWindowOnScreenTakesTheKeysAndReportsItsVisibility) {
  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error();
  AppContext c = context();
  c.windows.clear();
  std::vector<std::string> keys;
  int visibility_events = 0;
  AppBuilder builder;
  builder.invoke_handler([&](const AppHandle&, Invocation& inv) {
    if (inv.command != "cmd_report") return false;
    keys.push_back(std::get<JsonValue>(inv.args)["value"].get<std::string>());
    inv.responder.resolve(nullptr);
    return true;
  });
  builder.on_window_event([&](const Window&, WindowEvent& e) {
    if (e.kind() == WindowEventKind::VisibilityChanged) ++visibility_events;
  });
  auto built = builder.build(c, std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  AppHandle app = built->handle();
  ASSERT_TRUE(app.build_window(WindowOptions{.label = "main", .url = "keys.html", .title = "Keys", .inner_size = {300, 200}}));
  auto window = *app.get_window("main");
  EXPECT_EQ(visibility_events, 1);

  // Keys of the desktop (XTEST, to the window in front), typed until the page reports one: the
  // page and the desktop's focus take their time.
  ASSERT_TRUE(pump_until([&] { return window.is_focused().value_or(false); }, 20000));
  ASSERT_TRUE(pump_until([&] {
    std::system("xdotool key x");
    return pump_until([&] { return !keys.empty(); }, 500);
  }, 30000)) << "the page never got a key";
  EXPECT_EQ(keys.front(), "x");

  ASSERT_TRUE(window.hide());
  EXPECT_EQ(visibility_events, 2);
  ASSERT_TRUE(window.show());
  EXPECT_EQ(visibility_events, 3);
  // Minimising is the desktop's to do: the change comes when it is done.
  ASSERT_TRUE(window.minimize());
  ASSERT_TRUE(pump_until([&] { return window.is_minimized().value_or(false); }, 10000));
  EXPECT_EQ(visibility_events, 4);
  ASSERT_TRUE(window.unminimize());
  ASSERT_TRUE(pump_until([&] { return !window.is_minimized().value_or(true); }, 10000));
  EXPECT_EQ(visibility_events, 5);
}

TEST(GtkShell, TrayKeepsItsTextsAndTooltip) {
  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error();
  AppContext c = context();
  c.windows.clear();
  auto built = AppBuilder().build(c, std::move(*backend));
  ASSERT_TRUE(built);
  AppHandle app = built->handle();
  TrayOptions o;
  o.tooltip = "Tembrel";
  o.menu = {MenuEntry::item("timer_toggle", "Start Timer"), MenuEntry::separator(),
            MenuEntry::icon_item("quit", "Quit Tembrel", "Remove", "CmdOrCtrl+Q")};
  auto tray = app.build_tray(o);
  ASSERT_TRUE(tray) << tray.error().message;
  auto item = tray->item("timer_toggle");
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->set_text("Stop Timer"));
  EXPECT_EQ(item->text(), "Stop Timer");
  EXPECT_TRUE(tray->set_tooltip("Tembrel - 00:01:05"));
  EXPECT_EQ(tray->tooltip().value(), std::optional<std::string>("Tembrel - 00:01:05"));
}

}  // namespace
}  // namespace tembrel::shell::gtk

namespace tembrel::shell::gtk {
namespace {

// Web processes of this program: children named after WebKit's web process, by pid.
std::set<std::string> web_process_children() {
  std::set<std::string> pids;
  const std::string me = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces"))
      pids.insert(entry.path().filename().string());
  }
  return pids;
}

// Web processes started since `before` that are still running.
std::size_t new_web_processes(const std::set<std::string>& before) {
  std::size_t n = 0;
  for (const auto& pid : web_process_children()) n += before.contains(pid) ? 0 : 1;
  return n;
}

// Calls `each` with the folder and the name of every thread of process `pid` (this one by
// default); a process that has ended has none.
void for_each_thread(const std::string& pid,
                     const std::function<void(const std::filesystem::path&, const std::string&)>& each) {
  std::error_code gone;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/task", gone)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (comm && std::getline(comm, name)) each(entry.path(), name);
  }
}

// Threads of a process (this one by default) by the name they gave themselves.
std::size_t threads_named(const std::string& name, const std::string& pid = "self") {
  std::size_t n = 0;
  for_each_thread(pid, [&](const std::filesystem::path&, const std::string& thread) { n += thread == name; });
  return n;
}

// How often the threads of process `pid` that carry its own name, its main thread aside, have
// been switched to and from: threads the engine starts without a name of their own.
std::uint64_t switches_of_unnamed_threads(const std::string& pid) {
  std::string own;
  std::ifstream(std::filesystem::path("/proc") / pid / "comm") >> own;
  std::uint64_t n = 0;
  for_each_thread(pid, [&](const std::filesystem::path& task, const std::string& name) {
    if (task.filename() == pid || name != own) return;
    std::ifstream status(task / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
        n += std::stoull(line.substr(line.find(':') + 1));
    }
  });
  return n;
}

TEST(GtkShell, WindowsShareOneWebProcessAndCarryTheProgramsIcon) {
  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error();
  Backend* raw = backend->get();
  AppContext c = context();
  GdkPixbuf* logo = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  gdk_pixbuf_fill(logo, 0x2c5ee8ff);
  gchar* png = nullptr;
  gsize png_size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(logo, &png, &png_size, "png", nullptr, nullptr));
  c.default_window_icon = std::vector<std::uint8_t>(png, png + png_size);
  g_free(png);
  g_object_unref(logo);
  // As the program builds it: `main` hidden, its page still loaded at start.
  c.windows[0].visible = false;
  const auto before = web_process_children();
  int idle_loads = 0, main_loads = 0;
  AppBuilder builder;
  builder.on_window_event([&](const Window& w, WindowEvent& e) {
    if (e.kind() != WindowEventKind::PageLoaded) return;
    if (w.label() == "idle") ++idle_loads;
    if (w.label() == "main") ++main_loads;
  });
  auto built = builder.build(c, std::move(*backend));
  ASSERT_TRUE(built);
  AppHandle app = built->handle();
  WindowOptions idle{.label = "idle", .url = "/idle?standby=1", .title = "Tembrel", .inner_size = {360, 470},
                     .visible = false, .decorations = false, .always_on_top = true};
  idle.background_color = Rgba{248, 251, 255, 255};
  ASSERT_TRUE(app.build_window(idle));
  ASSERT_TRUE(app.build_window(WindowOptions{.label = "welcome", .url = "/welcome", .title = "Tembrel"}));
  ASSERT_TRUE(pump_until([&] { return new_web_processes(before) > 0; }, 20000));
  EXPECT_TRUE(pump_until([&] { return main_loads > 0; }, 20000)) << "the hidden main window's page never loaded";
  pump_until([] { return false; }, 1500);
  EXPECT_EQ(new_web_processes(before), 1u);
  // The engine keeps no watch of the machine's memory (a thread waking every second or so).
  EXPECT_EQ(threads_named("PressureMonitor"), 0u);
  // A page that makes garbage enough for several collections: the web process marks it with no
  // helper threads, which every collection would wake.
  auto welcome = *app.get_window("welcome");
  ASSERT_TRUE(welcome.eval("{ let kept = []; for (let i = 0; i < 3000000; i++) { kept.push({ i }); if (kept.length > 1000) kept = []; } }"));
  pump_until([] { return false; }, 1500);
  for (const auto& pid : web_process_children()) {
    if (before.contains(pid)) continue;
    EXPECT_EQ(threads_named("HeapHelper", pid), 0u) << "web process " << pid;
  }

  // Nor does a thread of the engine's allocator wake every 100 ms to give freed pages back while
  // a page makes and drops elements: over two seconds of that, the web process's threads that
  // carry its own name, its main thread aside, run fewer than the twenty times that thread alone
  // would (with it: 20; without it: 6 or 7).
  ASSERT_TRUE(welcome.eval("setInterval(() => { const d = document.createElement('div'); "
                           "for (let i = 0; i < 300; i++) d.append(document.createElement('span'), String(i)); "
                           "document.body.append(d); d.remove(); }, 100);"));
  pump_until([] { return false; }, 1000);
  for (const auto& pid : web_process_children()) {
    if (before.contains(pid)) continue;
    const std::uint64_t start = switches_of_unnamed_threads(pid);
    pump_until([] { return false; }, 2000);
    EXPECT_LT(switches_of_unnamed_threads(pid) - start, 12u) << "web process " << pid;
  }

  int with_icon = 0, windows = 0;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    if (gtk_window_get_window_type(GTK_WINDOW(l->data)) != GTK_WINDOW_TOPLEVEL) continue;
    ++windows;
    if (GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(l->data)); icon && gdk_pixbuf_get_width(icon) == 32) ++with_icon;
  }
  g_list_free(tops);
  EXPECT_EQ(windows, 3);
  EXPECT_EQ(with_icon, 3);

  // The parked window's page waits until a script is meant for it: then it loads, the script
  // runs in it, and only the page the script asked for counts as loaded.
  auto parked = *app.get_window("idle");
  EXPECT_EQ(parked.url(), "tembrel://localhost/idle?standby=1");
  EXPECT_EQ(idle_loads, 0);
  ASSERT_TRUE(parked.eval("window.location.href = \"/idle?idle_secs=90&reason=PROMPT\";"));
  ASSERT_TRUE(pump_until([&] { return idle_loads > 0; }, 20000));
  pump_until([] { return false; }, 500);
  EXPECT_EQ(parked.url(), "tembrel://localhost/idle?idle_secs=90&reason=PROMPT");
  EXPECT_EQ(idle_loads, 1);
  EXPECT_EQ(new_web_processes(before), 1u);
  (void)raw;
}

TEST(GtkShell, ErrorDialogShowsItsTextUntilDismissed) {
  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error();
  AppContext c = context();
  c.windows.clear();
  auto built = AppBuilder().build(c, std::move(*backend));
  ASSERT_TRUE(built);
  std::string seen_title, seen_text;
  // Answer the dialog from inside its own loop, as the user would.
  g_timeout_add(200, +[](gpointer data) -> gboolean {
    auto* out = static_cast<std::pair<std::string*, std::string*>*>(data);
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
      if (!GTK_IS_MESSAGE_DIALOG(l->data)) continue;
      *out->first = gtk_window_get_title(GTK_WINDOW(l->data));
      gchar* text = nullptr;
      g_object_get(l->data, "text", &text, nullptr);
      *out->second = text ? text : "";
      g_free(text);
      gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
    }
    g_list_free(tops);
    return G_SOURCE_REMOVE;
  }, new std::pair<std::string*, std::string*>(&seen_title, &seen_text));
  built->handle().show_error_dialog("Tembrel", "The data directory cannot be created.");
  EXPECT_EQ(seen_title, "Tembrel");
  EXPECT_EQ(seen_text, "The data directory cannot be created.");
}

}  // namespace
}  // namespace tembrel::shell::gtk
