#include "platform/linux/xdg_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/testing/fixed_folders.hpp"
#include "support/temp_dir.hpp"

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

TEST(XdgFolders, EveryBaseFolderIgnoresRelativeValues) {
  struct Case {
    const char* value;
    const char* home_relative;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/s", ".local/state", "/s"},
      {"state", ".local/state", "/home/t/.local/state"},
      {"./cache", ".cache", "/home/t/.cache"},
      {"", ".config", "/home/t/.config"},
  };
  for (const auto& c : cases) {
    auto r = xdg_base_dir(c.value, "/home/t", c.home_relative, "XDG_STATE_HOME");
    ASSERT_TRUE(r) << c.value;
    EXPECT_EQ(r->string(), c.expected) << c.value;
  }
  EXPECT_EQ(xdg_base_dir("state", "home", ".local/state", "XDG_STATE_HOME").error(),
            "could not determine the state directory: neither XDG_STATE_HOME nor HOME is an absolute path");
}

TEST(XdgFolders, LogsLiveInTheStateFolderApartFromTheData) {
  struct Env {
    const char* name;
    std::string old;
    bool had;
    explicit Env(const char* n, const char* v) : name(n), had(std::getenv(n) != nullptr) {
      if (had) old = std::getenv(n);
      if (v) ::setenv(n, v, 1); else ::unsetenv(n);
    }
    ~Env() { if (had) ::setenv(name, old.c_str(), 1); else ::unsetenv(name); }
  };
  Env home("HOME", "/home/t"), data("XDG_DATA_HOME", "/d"), state("XDG_STATE_HOME", "rel"), cache("XDG_CACHE_HOME", "/c");
  XdgFolders f;
  EXPECT_EQ(f.app_data_dir()->string(), "/d/io.tembrel.app");
  EXPECT_EQ(f.app_log_dir()->string(), "/home/t/.local/state/io.tembrel.app/logs");
  EXPECT_EQ(f.old_log_dir()->string(), "/d/io.tembrel.app/logs");
  EXPECT_EQ(f.app_cache_dir()->string(), "/c/io.tembrel.app");
}

TEST(MoveFolderOnce, MovesAnOldFolderOnlyWhenTheNewOneIsMissing) {
  testing::TempDir dir;
  testing::write_file(dir / "old/Tembrel.log", "earlier\n");
  auto moved = move_folder_once(dir / "old", dir / "state/app/logs");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(*moved);
  EXPECT_EQ(testing::read_file(dir / "state/app/logs/Tembrel.log"), "earlier\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "old"));
  EXPECT_EQ(std::filesystem::status(dir / "state/app").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // A second old folder never replaces logs that are already in place.
  testing::write_file(dir / "old/Tembrel.log", "other\n");
  EXPECT_FALSE(*move_folder_once(dir / "old", dir / "state/app/logs"));
  EXPECT_EQ(testing::read_file(dir / "state/app/logs/Tembrel.log"), "earlier\n");
  EXPECT_FALSE(*move_folder_once(dir / "missing", dir / "elsewhere"));
}

TEST(XdgFolders, AppFoldersShareOneDirectoryWithLogsBelow) {
  FixedFolders f("/d/io.tembrel.app");
  EXPECT_EQ(f.app_log_dir()->string(), "/d/io.tembrel.app/logs");
  FixedFolders none({}, "why");
  EXPECT_EQ(none.app_log_dir().error(), "why");
}

}  // namespace
}  // namespace tembrel::platform
