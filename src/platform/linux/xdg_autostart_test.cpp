#include <gtest/gtest.h>

#include "platform/autostart.hpp"
#include "support/temp_dir.hpp"

namespace tembrel::platform {
namespace {

TEST(Autostart, ExecLineQuotesWhatTheDesktopWouldOtherwiseInterpret) {
  struct Case {
    const char* path;
    const char* exec_line;
  } cases[] = {
      {"/opt/Tembrel/Tembrel", "Exec=\"/opt/Tembrel/Tembrel\""},
      {"/home/a b/Tembrel", "Exec=\"/home/a b/Tembrel\""},
      {"/home/x/100%/Tembrel", "Exec=\"/home/x/100%%/Tembrel\""},
      {"/home/$USER/`id`", "Exec=\"/home/\\\\$USER/\\\\`id\\\\`\""},
      {"/home/q\"/T", "Exec=\"/home/q\\\\\"/T\""},
  };
  for (const auto& c : cases) {
    auto text = autostart_entry_text({"io.tembrel.app", "Tembrel", c.path, {}});
    EXPECT_NE(text.find(std::string(c.exec_line) + "\n"), std::string::npos) << c.path << "\n" << text;
  }
  auto text = autostart_entry_text({"io.tembrel.app", "Tem\nbrel", "/x", {}});
  EXPECT_NE(text.find("Name=Tem brel\n"), std::string::npos);
  EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
}

TEST(Autostart, EnableDisableAndQuery) {
  testing::TempDir dir;
  auto folder = dir / "autostart";
  AutostartEntry e{"io.tembrel.app", "Tembrel", "/opt/Tembrel/Tembrel", {}};
  EXPECT_EQ(autostart_is_enabled(folder, e.identifier), false);
  ASSERT_TRUE(autostart_enable(folder, e));
  EXPECT_EQ(autostart_is_enabled(folder, e.identifier), true);
  EXPECT_EQ(testing::read_file(folder / "io.tembrel.app.desktop"), autostart_entry_text(e));
  ASSERT_TRUE(autostart_enable(folder, e));  // enabling twice is fine
  ASSERT_TRUE(autostart_disable(folder, e.identifier));
  EXPECT_EQ(autostart_is_enabled(folder, e.identifier), false);
  // Disabling what is not there is the system's own failure.
  EXPECT_EQ(autostart_disable(folder, e.identifier).error(), "No such file or directory (os error 2)");
}

TEST(Autostart, EntriesSwitchedOffInTheDesktopsSettingsReadAsDisabled) {
  testing::TempDir dir;
  struct Case {
    const char* body;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nHidden=true\n", false},
      {"[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nHidden = true\r\n", false},
      {"[Desktop Entry]\nType=Application\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nType=Application\n# Hidden=true\n", true},
      {"[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n", true},
  };
  for (const auto& c : cases) {
    testing::write_file(dir / "io.tembrel.app.desktop", c.body);
    EXPECT_EQ(autostart_is_enabled(dir.path(), "io.tembrel.app"), c.enabled) << c.body;
  }
}

TEST(Autostart, AnUnwritableFolderIsAnError) {
  testing::TempDir dir;
  testing::write_file(dir / "file", "x");
  auto r = autostart_enable(dir / "file" / "autostart", {"io.tembrel.app", "Tembrel", "/x", {}});
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace tembrel::platform
