#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "manifest/app_context.hpp"
#include "manifest/asset_data.hpp"
#include "manifest/asset_table.hpp"
#include "manifest/window_definitions.hpp"
#include "shell/assets.hpp"
#include "shell/permissions.hpp"
#include "tembrel/build_config.hpp"

namespace tembrel::manifest {
namespace {

std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(AssetTable, EveryEntryDecompressesAndThePageIsThere) {
  auto table = embedded_assets();
  auto paths = table->paths();
  ASSERT_FALSE(paths.empty());
  for (const auto& p : paths) {
    EXPECT_TRUE(p.starts_with("/")) << p;
    auto plain = table->get(p);
    ASSERT_TRUE(plain) << p;
    EXPECT_FALSE(plain->empty()) << p;
  }
  auto page = table->get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(text(*page).find("<html"), std::string::npos);
  EXPECT_FALSE(table->get("index.html"));  // lookup is by exact path
}

TEST(AssetTable, EveryRouteAnswersThePageByteForByte) {
  auto table = embedded_assets();
  auto page = *table->get("/index.html");
  for (const char* route : {"index.html", "/", "/index.html", "/welcome", "/idle?standby=1", "/notes?project_id=17",
                            "/report-error", "/check-updates", "/about?version=1.0.36", "/preferences?os=other",
                            "/privacy", "/assets/index-missing.css"}) {
    auto served = shell::serve_asset(*table, route);
    ASSERT_TRUE(served) << route;
    EXPECT_EQ(served->mime_type, "text/html") << route;
    EXPECT_EQ(served->bytes, page) << route;
  }
}

// The interface's build: the page names one hashed module and one style sheet that the table
// holds, the one script hash is that module's, and the licence list has the core's list first.
TEST(AssetTable, HoldsTheBuiltInterface) {
  auto table = embedded_assets();
  const std::string page = text(*table->get("/index.html"));
  auto attribute_after = [&](const std::string& marker, const std::string& attr) {
    auto at = page.find(marker);
    if (at == std::string::npos) return std::string();
    auto start = page.find(attr + "=\"", at);
    if (start == std::string::npos) return std::string();
    start += attr.size() + 2;
    return page.substr(start, page.find('"', start) - start);
  };
  const std::string script = attribute_after("<script type=\"module\"", "src");
  const std::string style = attribute_after("<link rel=\"stylesheet\"", "href");
  ASSERT_TRUE(script.starts_with("/assets/index-") && script.ends_with(".js")) << page;
  ASSERT_TRUE(style.starts_with("/assets/index-") && style.ends_with(".css")) << page;
  ASSERT_TRUE(table->get(script));
  ASSERT_TRUE(table->get(style));
  EXPECT_NE(page.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_EQ(table->script_hashes(), std::vector<std::string>{script_hash_source(*table->get(script))});
  ASSERT_TRUE(table->get("/playstore.png"));

  auto licenses = shell::JsonValue::parse(text(*table->get("/licenses.json")));
  ASSERT_TRUE(licenses.is_object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : licenses.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"core", "ui"}));
  for (const char* list : {"core", "ui"}) {
    ASSERT_TRUE(licenses[list].is_array()) << list;
    EXPECT_FALSE(licenses[list].empty()) << list;
    for (const auto& item : licenses[list])
      for (const char* field : {"name", "version", "license"})
        EXPECT_TRUE(item.contains(field) && item[field].is_string() && !item[field].get<std::string>().empty())
            << list << " " << item.dump();
  }
}

TEST(AssetTable, CutOrPaddedStreamsAreRefused) {
  ASSERT_GT(generated::kAssetCount, 0u);
  const auto& e = generated::kAssets[0];
  std::vector<std::uint8_t> whole(e.data, e.data + e.size);
  ASSERT_TRUE(brotli_decompress(whole));
  std::vector<std::uint8_t> cut(whole.begin(), whole.end() - 1);
  EXPECT_FALSE(brotli_decompress(cut));
  std::vector<std::uint8_t> padded = whole;
  padded.push_back(0);
  EXPECT_FALSE(brotli_decompress(padded));
  EXPECT_FALSE(brotli_decompress(std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0xff}));
}

TEST(AssetTable, ScriptHashIsTheCspSourceOfTheDigest) {
  const std::string abc = "abc";
  EXPECT_EQ(script_hash_source(std::vector<std::uint8_t>(abc.begin(), abc.end())),
            "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  for (const auto& h : embedded_assets()->script_hashes()) EXPECT_EQ(h.size(), 53u) << h;
}

// The program's version comes from the build alone: a text written out anywhere else would still
// be sent (uploads, heartbeats, crash reports) after the next version change.
TEST(AppContext, TheVersionIsWrittenOnlyByTheBuild) {
  namespace fs = std::filesystem;
  const std::string quoted = std::string("\"") + build::kVersion + "\"";
  std::vector<std::string> found;
  for (const char* folder : {"src", "manifest", "helper"}) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(build::kSourceDir) / folder)) {
      const auto name = e.path().filename().string();
      const auto ext = e.path().extension();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      if (name.ends_with("_test.cpp") || name.ends_with("_itest.cpp") || name.ends_with("_xtest.cpp") ||
          name.ends_with("_bench.cpp"))
        continue;
      std::ifstream in(e.path());
      const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (body.find(quoted) != std::string::npos) found.push_back(fs::relative(e.path(), build::kSourceDir).string());
    }
  }
  EXPECT_EQ(found, std::vector<std::string>{}) << "write build::kVersion instead";
}

TEST(AppContext, IdentityAndTheMainWindow) {
  auto c = build_app_context();
  EXPECT_EQ(c.product_name, "Tembrel");
  EXPECT_EQ(c.version, "1.0.36");
  EXPECT_EQ(c.identifier, "io.tembrel.app");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& m = c.windows[0];
  EXPECT_EQ(m.label, "main");
  EXPECT_EQ(m.url, "index.html");
  EXPECT_EQ(m.title, "Tembrel");
  EXPECT_EQ(m.inner_size, (shell::LogicalSize{410, 580}));
  EXPECT_EQ(m.min_inner_size, (shell::LogicalSize{300, 300}));
  EXPECT_EQ(m.max_inner_size, (shell::LogicalSize{410, 580}));
  EXPECT_FALSE(m.visible);
  EXPECT_TRUE(m.decorations);
  EXPECT_FALSE(m.centered);
  EXPECT_TRUE(c.default_window_icon.has_value());
  EXPECT_EQ(c.updater.feed_url, tembrel::build::kUpdateFeedUrl);
}

TEST(PermissionSet, GrantsTheNineWindowsWhatTheInterfaceNeedsAndNoMore) {
  auto set = window_permission_set();
  EXPECT_EQ(set.windows.size(), 9u);
  shell::JsonValue none = shell::JsonValue::object();
  for (const auto& def : kWindowDefinitions) {
    const auto label = def.label;
    shell::PageCaller caller{label, true};
    for (const char* op : {"event:listen", "event:unlisten", "window:minimize", "window:close", "window:start_dragging",
                           "window:set_focus", "notification:request_permission", "notification:notify",
                           "notification:is_permission_granted", "updater:check", "autostart:enable"})
      EXPECT_TRUE(shell::check_operation(set, op, caller, none)) << label << " " << op;
    for (const char* op : {"window:set_size", "window:hide", "window:set_position", "log:log", "webview:create"})
      EXPECT_FALSE(shell::check_operation(set, op, caller, none)) << label << " " << op;
  }
  EXPECT_TRUE(shell::check_operation(set, "opener:open_url", {"main", true}, {{"url", "tel:123"}}));
  EXPECT_FALSE(shell::check_operation(set, "opener:open_url", {"main", true}, {{"url", "file:///tmp/x"}}));
}

TEST(PermissionSet, GrantsOneHundredTwentyOneOperationsInTheirModules) {
  const std::map<std::string, std::size_t> expected = {
      {"app", 8},   {"autostart", 3}, {"event", 4},    {"image", 5},   {"menu", 22},
      {"notification", 16}, {"opener", 2}, {"path", 8}, {"resources", 1}, {"tray", 12},
      {"updater", 4}, {"webview", 4}, {"window", 32},
  };
  std::map<std::string, std::size_t> granted;
  for (const auto& op : window_permission_set().operations) ++granted[op.substr(0, op.find(':'))];
  EXPECT_EQ(granted, expected);
  std::vector<std::string> labels = window_permission_set().windows;
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"about", "idle", "main", "notes", "preferences", "privacy", "report",
                                              "updates", "welcome"}));
}

// The rows as the interface and the openers rely on them, written out here on purpose: a change
// to the production table must be a change to this copy too.
TEST(WindowDefinitions, EveryWindowAsSpecified) {
  struct Row {
    std::string label, route, title;
    double w, h;
    std::string check;
    bool resizable, centered, decorations, visible, on_top, all_workspaces;
  };
  const std::vector<Row> expected = {
      {"main", "index.html", "Tembrel", 410, 580, "", true, false, true, false, false, false},
      {"welcome", "/welcome", "Tembrel", 380, 400, "before welcome window", false, true, true, true, false, false},
      {"privacy", "/privacy", "Tembrel \u2014 Privacy Policy", 560, 640, "before privacy window", false, true, true,
       true, false, false},
      {"report", "/report-error", "Report an Error", 540, 540, "before report window", false, true, true, true,
       false, false},
      {"notes", "/notes?project_id={}", "Add Work Notes", 460, 330, "before notes window", false, true, true, true,
       false, false},
      {"preferences", "/preferences?os={}", "Preferences", 540, 530, "before preferences window", false, true, true,
       true, false, false},
      {"about", "/about?version={}", "About Tembrel", 420, 560, "before about window", false, true, true, true, false,
       false},
      {"updates", "/check-updates", "Check for Updates", 380, 420, "before updates window", false, true, true, true,
       false, false},
      {"idle", "/idle?idle_secs={}&reason={}", "Tembrel", 360, 470, "before idle window", false, true, false, false,
       true, true},
  };
  ASSERT_EQ(kWindowDefinitions.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& e = expected[i];
    const auto& d = kWindowDefinitions[i];
    SCOPED_TRACE(e.label);
    EXPECT_EQ(d.label, e.label);
    EXPECT_EQ(d.route, e.route);
    EXPECT_EQ(d.title, e.title);
    EXPECT_EQ(d.size, (shell::LogicalSize{e.w, e.h}));
    EXPECT_EQ(d.check_label, e.check);
    EXPECT_EQ(d.resizable, e.resizable);
    EXPECT_EQ(d.centered, e.centered);
    EXPECT_EQ(d.decorations, e.decorations);
    EXPECT_EQ(d.visible, e.visible);
    EXPECT_EQ(d.takes_focus, e.label != "idle");
    EXPECT_EQ(d.always_on_top, e.on_top);
    EXPECT_EQ(d.visible_on_all_workspaces, e.all_workspaces);
    const bool is_main = e.label == "main";
    EXPECT_EQ(d.min_size, is_main ? std::optional(shell::LogicalSize{300, 300}) : std::nullopt);
    EXPECT_EQ(d.max_size, is_main ? std::optional(shell::LogicalSize{410, 580}) : std::nullopt);
    EXPECT_EQ(d.background, e.label == "idle" ? std::optional(shell::Rgba{248, 251, 255, 255}) : std::nullopt);
  }
}

TEST(WindowDefinitions, RoutesTakeTheirValuesUnchanged) {
  EXPECT_EQ(window_route(window_definition("about"), {"1.0.36"}), "/about?version=1.0.36");
  EXPECT_EQ(window_route(window_definition("preferences"), {kPreferencesOs}), "/preferences?os=other");
  EXPECT_EQ(window_route(window_definition("notes"), {""}), "/notes?project_id=");
  EXPECT_EQ(window_route(window_definition("notes"), {"a&b {}"}), "/notes?project_id=a&b {}");
  EXPECT_EQ(window_route(window_definition("idle"), {"90", "PROMPT"}), "/idle?idle_secs=90&reason=PROMPT");
  EXPECT_EQ(window_route(window_definition("report")), "/report-error");

  auto o = window_options(window_definition("idle"), std::string(kIdleStandbyRoute));
  EXPECT_EQ(o.url, "/idle?standby=1");
  EXPECT_FALSE(o.visible);
  EXPECT_FALSE(o.focused);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_TRUE(o.visible_on_all_workspaces);
  EXPECT_EQ(o.background_color, (shell::Rgba{248, 251, 255, 255}));
}

}  // namespace
}  // namespace tembrel::manifest
