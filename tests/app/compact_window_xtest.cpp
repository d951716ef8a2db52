// Compact mode on a real window: the command run against the GTK shell inside the throw-away
// desktop, measuring the X window the desktop shows, from the main thread and from a task.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/app_services.hpp"
#include "app/process_state.hpp"
#include "app/commands/desktop_commands.hpp"
#include "app/settings_manifest/settings_manifest.hpp"
#include "db/profile_auth.hpp"
#include "platform/testing/fixed_folders.hpp"
#include "shell/builder.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/testing/gtk_testing.hpp"
#include "support/temp_dir.hpp"

namespace tembrel::app {
namespace {

class BlankPage final : public shell::AssetTable {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    if (path != "/index.html") return std::nullopt;
    std::string s = "<!doctype html><html><body style=\"background:#2c5ee8\"></body></html>";
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }
  std::vector<std::string> paths() const override { return {"/index.html"}; }
  std::vector<std::string> script_hashes() const override { return {}; }
};

// The size of the shown X window of the one top-level window.
std::optional<std::pair<int, int>> shown_size() {
  std::optional<std::pair<int, int>> out;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    if (gtk_window_get_window_type(GTK_WINDOW(l->data)) != GTK_WINDOW_TOPLEVEL) continue;
    if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(l->data)); w && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      out = std::pair{gdk_window_get_width(w), gdk_window_get_height(w)};
  }
  g_list_free(tops);
  return out;
}

// The desktop (not the program) asks for another size, as a member dragging the border would.
void desktop_resizes_to(int width, int height) {
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next)
    if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL) gtk_window_resize(GTK_WINDOW(l->data), width, height);
  g_list_free(tops);
}

bool settles_at(int width, int height) {
  return shell::gtk::pump_until([&] { return shown_size() == std::pair{width, height}; }, 10000);
}

TEST(CompactModeOnTheDesktop, TheRealWindowTakesEachShapeAndKeepsTheCompactOne) {
  auto backend = shell::gtk::make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error();
  tembrel::testing::TempDir dir;
  shell::AppContext c;
  c.product_name = "Tembrel";
  c.version = "1.0.36";
  c.identifier = "io.tembrel.xtest";
  c.permissions.windows = {"main"};
  c.assets = std::make_shared<BlankPage>();
  c.windows = {shell::WindowOptions{.label = "main", .url = "index.html", .title = "Tembrel", .inner_size = {410, 580},
                                    .min_inner_size = shell::LogicalSize{300, 300},
                                    .max_inner_size = shell::LogicalSize{410, 580}, .visible = true}};
  auto built = shell::AppBuilder().build(c, std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  shell::AppHandle app = built->handle();
  auto services = std::make_shared<AppServices>();
  services->folders = std::make_shared<platform::FixedFolders>(dir.path());
  services->clock = util::system_clock();
  services->token_store = std::make_shared<db::ProfileAuthStore>();
  services->state = std::make_shared<ProcessState>();
  app.manage(services);
  ASSERT_TRUE(settles_at(410, 580));

  // On the main thread, as the start-up applies it.
  auto compact = commands::cmd_set_compact_mode(app, true);
  ASSERT_TRUE(compact) << compact.error().dump();
  ASSERT_TRUE(settles_at(320, 132)) << shown_size()->first << "x" << shown_size()->second;
  EXPECT_EQ(app.get_window("main")->is_resizable(), false);
  // The desktop cannot make the strip bigger.
  desktop_resizes_to(500, 500);
  shell::gtk::pump_until([] { return false; }, 500);
  EXPECT_EQ(shown_size(), (std::pair{320, 132}));

  // From a task, as the command runs: the request is carried over to the main loop.
  std::optional<commands::Answer> normal;
  std::thread task([&] { normal = commands::cmd_set_compact_mode(app, false); });
  ASSERT_TRUE(shell::gtk::pump_until([&] { return normal.has_value(); }, 10000));
  task.join();
  ASSERT_TRUE(*normal) << normal->error().dump();
  ASSERT_TRUE(settles_at(410, 580)) << shown_size()->first << "x" << shown_size()->second;
  EXPECT_EQ(app.get_window("main")->is_resizable(), true);
  desktop_resizes_to(350, 350);  // within the normal limits
  EXPECT_TRUE(settles_at(350, 350));
  EXPECT_FALSE(settings_manifest::load_client_prefs(*services->folders)->compact_mode);
}

}  // namespace
}  // namespace tembrel::app
