// Runs inside the throw-away desktop: a real window, a page from the asset table, the bridge.
#include "shell/gtk/gtk_shell.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "shell/builder.hpp"
#include "tembrel/build_config.hpp"
#include "util/log.hpp"

namespace tembrel::shell::gtk {
namespace {

const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8">
<style>html,body{margin:0;height:100%;background:#2c5ee8}</style></head>
<body><script>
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
b.listen('leave', () => { b.invoke('cmd_report', {kind: 'leaving', value: location.href}).then(() => { location.href = 'http://127.0.0.1:8123/elsewhere'; }); });
fetch('/data.json').then(r => r.json()).then(j => b.invoke('cmd_report', {kind: 'fetch', value: j}));
</script></body></html>)";

class Table final : public AssetTable {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    std::string s;
    if (path == "/index.html") s = kPage;
    else if (path == "/data.json") s = R"({"from":"table"})";
    else return std::nullopt;
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }
  std::vector<std::string> paths() const override { return {"/index.html", "/data.json"}; }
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

TEST(GtkShell, PageFromTheTableTalksOverTheBridge) {
  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error();
  Backend* raw = backend->get();
  Reports reports;
  AppBuilder builder;
  builder.invoke_handler([&](const AppHandle&, Invocation& inv) {
    if (inv.command == "cmd_draws_own_titlebar") {
      inv.responder.resolve(true);
      return true;
    }
    if (inv.command == "cmd_report") {
      const auto& args = std::get<JsonValue>(inv.args);
      std::lock_guard l(reports.mu);
      reports.by_kind[args["kind"].get<std::string>()] = args["value"];
      if (args.contains("route")) reports.routes[inv.window_label] = args["route"].get<std::string>();
      inv.responder.resolve(nullptr);
      return true;
    }
    return false;
  });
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
  auto shot = capture_window_png(*raw, "main", png);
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
