#include <gtest/gtest.h>

#include <algorithm>

#include "manifest/app_context.hpp"
#include "manifest/asset_data.hpp"
#include "manifest/asset_table.hpp"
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
  for (auto label : kWindowLabels) {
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

}  // namespace
}  // namespace tembrel::manifest
