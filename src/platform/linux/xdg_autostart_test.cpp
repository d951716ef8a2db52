#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace tembrel::platform {
namespace {

namespace fs = std::filesystem;

// An executable file at `path`, as an installed program would be.
void install_program(const fs::path& path) {
  testing::write_file(path, "#!/bin/sh\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

// What desktop-file-validate says of an entry: its exit status and what it printed.
std::pair<int, std::string> validate(const fs::path& entry) {
  const std::string cmd = "desktop-file-validate '" + entry.string() + "' 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {-1, "cannot run desktop-file-validate"};
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int st = ::pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// The command GLib starts for an entry (as GNOME's session does: the entry read, its command
// line split as a shell would, the "%%" escape undone); none when GLib cannot read it.
std::optional<std::vector<std::string>> glib_command(const fs::path& entry) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (!info) return std::nullopt;
  int argc = 0;
  char** argv = nullptr;
  const bool split = g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), &argc, &argv, nullptr);
  g_object_unref(info);
  if (!split) return std::nullopt;
  std::vector<std::string> command(argv, argv + argc);
  g_strfreev(argv);
  for (auto& word : command)
    for (std::size_t at = 0; (at = word.find("%%", at)) != std::string::npos; ++at) word.erase(at, 1);
  return command;
}

// Every install path is either written so that both the format's own validator and GLib read
// back exactly the program's command, or refused with its reason (logged) and no entry is left.
TEST(Autostart, AnyInstallPathIsWrittenForTheDesktopToStartExactlyItOrRefused) {
  struct Case {
    const char* what;
    std::string folder;  // where the program is installed, below a temporary folder
    std::vector<std::string> args;
    const char* refusal;  // empty: written
  };
  const Case cases[] = {
      {"spaces", "my programs/Tembrel 1.0", {}, ""},
      {"quotes", "q\"uo'te", {}, ""},
      {"a dollar sign", "$HOME", {}, ""},
      {"backquotes", "`id`", {}, ""},
      {"a backslash", "back\\slash\\n", {}, ""},
      {"non-ASCII", "Zeiterfassung \u00e4\u00f6\u00fc \u6642\u9593", {}, ""},
      // Valid by the format's rules, but GLib looks for a program named with the escape itself.
      {"a percent sign", "100%", {}, "would not start the program in GLib-based sessions"},
      {"a line feed", "two\nlines", {}, "cannot be written into an autostart entry: it holds the control character U+000A"},
      {"an argument with a tab", "plain", {"--a\tb"}, "the argument --a\tb cannot be written into an autostart entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const fs::path program = tmp / c.folder / "Tembrel";
    install_program(program);
    const AutostartEntry entry{"io.tembrel.app", "Tembrel", program.string(), c.args};
    std::vector<std::string> command{program.string()};
    command.insert(command.end(), c.args.begin(), c.args.end());

    // The entry as the format's rules write it, read by both tools.
    testing::write_file(tmp / "as-written" / "io.tembrel.app.desktop", autostart_entry_text(entry));
    const auto [status, said] = validate(tmp / "as-written" / "io.tembrel.app.desktop");
    const bool readable = status == 0 && glib_command(tmp / "as-written" / "io.tembrel.app.desktop") == command;

    log::LogCapture logs;
    const auto folder = tmp / "autostart";
    auto enabled = autostart_enable(folder, entry);
    if (*c.refusal) {
      ASSERT_FALSE(enabled);
      EXPECT_FALSE(readable) << "refused although both tools read it";
      EXPECT_NE(enabled.error().find(c.refusal), std::string::npos) << enabled.error();
      EXPECT_TRUE(logs.contains("[autostart] not enabled: " + enabled.error()));
      EXPECT_FALSE(fs::exists(folder / "io.tembrel.app.desktop"));
      continue;
    }
    ASSERT_TRUE(enabled) << enabled.error();
    EXPECT_TRUE(readable);
    const auto [ok, says] = validate(folder / "io.tembrel.app.desktop");
    EXPECT_EQ(ok, 0) << says;
    EXPECT_EQ(says, "");
    EXPECT_EQ(glib_command(folder / "io.tembrel.app.desktop"), command);
  }
}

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
  install_program(dir / "Tembrel");
  AutostartEntry e{"io.tembrel.app", "Tembrel", (dir / "Tembrel").string(), {}};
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
  install_program(dir / "Tembrel");
  auto r = autostart_enable(dir / "file" / "autostart", {"io.tembrel.app", "Tembrel", (dir / "Tembrel").string(), {}});
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace tembrel::platform
