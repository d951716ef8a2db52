#include "platform/linux/xdg_folders.hpp"

#include <gtest/gtest.h>

namespace tembrel::platform {
namespace {

TEST(XdgFolders, DataHomeRules) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;  // empty: an error
  };
  const std::vector<Case> cases = {
      {"/x/data", "/home/t", "/x/data"},
      {nullptr, "/home/t", "/home/t/.local/share"},
      {"", "/home/t", "/home/t/.local/share"},
      {"relative/dir", "/home/t", "/home/t/.local/share"},
      {nullptr, nullptr, ""},
      {nullptr, "relative", ""},
  };
  for (const auto& c : cases) {
    auto r = xdg_data_home(c.xdg, c.home);
    if (c.expected.empty()) {
      EXPECT_FALSE(r) << (c.home ? c.home : "(null)");
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->string(), c.expected);
    }
  }
}

TEST(XdgFolders, AppFoldersShareOneDirectoryWithLogsBelow) {
  FixedFolders f("/d/io.tembrel.app");
  EXPECT_EQ(f.app_log_dir()->string(), "/d/io.tembrel.app/logs");
  FixedFolders none({}, "why");
  EXPECT_EQ(none.app_log_dir().error(), "why");
}

}  // namespace
}  // namespace tembrel::platform
