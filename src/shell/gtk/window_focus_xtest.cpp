// Runs inside the throw-away desktop: a window the program brings forward while another has the
// keyboard, as when the member clicks "Add work note" in the main window and starts typing.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "shell/builder.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/testing/gtk_testing.hpp"

namespace tembrel::shell::gtk {
namespace {

// Every key a page gets, reported with its window's label.
const char* kReportingPage = R"(<!doctype html><html><head><meta charset="utf-8"><script src="/report.js"></script></head>
<body><textarea autofocus></textarea></body></html>)";
const char* kReportingScript =
    "window.addEventListener('keydown', e => window.__TEMBREL__.invoke('cmd_key', {key: e.key}));";

class ReportingPages final : public AssetTable {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    std::string s;
    if (path == "/index.html") s = kReportingPage;
    else if (path == "/report.js") s = kReportingScript;
    else return std::nullopt;
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }
  std::vector<std::string> paths() const override { return {"/index.html", "/report.js"}; }
  std::vector<std::string> script_hashes() const override { return {}; }
};

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// The desktop's client windows from bottom to top, as xdotool numbers them.
std::vector<unsigned long> stacking() {
  std::vector<unsigned long> ids;
  std::string text = command_output("xprop -root _NET_CLIENT_LIST_STACKING");
  for (auto at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
    ids.push_back(std::stoul(text.substr(at), nullptr, 16));
  return ids;
}

unsigned long window_named(const std::string& title) {
  std::istringstream ids(command_output("xdotool search --onlyvisible --name '^" + title + "$'"));
  unsigned long id = 0;
  ids >> id;
  return id;
}

long place_of(const std::vector<unsigned long>& order, unsigned long id) {
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i] == id) return static_cast<long>(i);
  return -1;
}

TEST(GtkShellFocus, AWindowBroughtForwardTakesTheKeysTypedMeanwhileAndStandsAboveItsOwner) {
  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error();
  AppContext c;
  c.product_name = "Tembrel";
  c.version = "1.0.36";
  c.identifier = "io.tembrel.xtest";
  c.permissions.windows = {"main", "notes"};
  c.assets = std::make_shared<ReportingPages>();
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> keys;  // window, key
  auto got = [&](const std::string& window, const std::string& key) {
    std::lock_guard l(mu);
    for (const auto& k : keys)
      if (k.first == window && k.second == key) return true;
    return false;
  };
  int hidden_loads = 0;
  AppBuilder builder;
  builder.invoke_handler([&](const AppHandle&, Invocation& inv) {
    if (inv.command != "cmd_key") return false;
    std::lock_guard l(mu);
    keys.emplace_back(inv.window_label, std::get<JsonValue>(inv.args)["key"].get<std::string>());
    inv.responder.resolve(nullptr);
    return true;
  });
  builder.on_window_event([&](const Window& w, WindowEvent& e) {
    if (e.kind() == WindowEventKind::PageLoaded && w.label() == "notes" && !w.is_visible().value_or(true)) ++hidden_loads;
  });
  auto built = builder.build(c, std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  AppHandle app = built->handle();

  // The owner, kept on top, has the keyboard: its page gets what is typed.
  ASSERT_TRUE(app.build_window(WindowOptions{.label = "main", .url = "index.html", .title = "Owner",
                                             .inner_size = {410, 580}, .always_on_top = true}));
  auto main = *app.get_window("main");
  ASSERT_TRUE(pump_until([&] { return main.is_focused().value_or(false); }, 20000));
  ASSERT_TRUE(pump_until([&] {
    std::system("xdotool key x");
    return pump_until([&] { return got("main", "x"); }, 500);
  }, 30000)) << "the owner's page never got a key";

  // Kept ready: built hidden over the owner, its page loaded before it is ever shown.
  WindowOptions ready{.label = "notes", .url = "index.html", .title = "Ready", .inner_size = {460, 330},
                      .visible = false, .centered = true};
  ready.parent = "main";
  ready.preload = true;
  ASSERT_TRUE(app.build_window(ready));
  ASSERT_TRUE(pump_until([&] { return hidden_loads > 0; }, 20000)) << "the hidden page never loaded";

  // A key typed just before the program asks for the new window's focus is still on its way to
  // the owner when the request is made: it goes nowhere. Keys typed once it is in front reach it.
  std::system("xdotool key y");
  auto notes = *app.get_window("notes");
  ASSERT_TRUE(notes.set_focus());
  ASSERT_TRUE(pump_until([&] { return notes.is_focused().value_or(false); }, 20000));
  ASSERT_TRUE(pump_until([&] {
    std::system("xdotool key z");
    return pump_until([&] { return got("notes", "z"); }, 500);
  }, 30000)) << "the new window's page never got a key";
  pump_until([] { return false; }, 300);
  EXPECT_FALSE(got("main", "y")) << "a key typed while the window came up reached its owner";
  EXPECT_FALSE(got("main", "z"));

  // Above its owner, which is kept on top.
  const auto order = stacking();
  const unsigned long owner = window_named("Owner"), shown = window_named("Ready");
  ASSERT_NE(owner, 0u);
  ASSERT_NE(shown, 0u);
  EXPECT_GT(place_of(order, shown), place_of(order, owner));
}

}  // namespace
}  // namespace tembrel::shell::gtk
