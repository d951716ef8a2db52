#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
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

// The mode bits of a file or folder, never through a link.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets the process's umask for one scope.
class Umask {
 public:
  explicit Umask(mode_t mask) : before_(::umask(mask)) {}
  ~Umask() { ::umask(before_); }

 private:
  mode_t before_;
};

// The folders the entry is written into are made the member's alone whatever the umask: a missing
// configuration folder and the autostart folder are made 0700.
TEST(Autostart, TheFoldersMadeForTheEntryAreTheMembersAloneWhateverTheUmask) {
  struct Case {
    const char* what;
    mode_t umask;
    bool config_exists;   // 0700 when it does
    int autostart_mode;   // an existing autostart folder's modes; -1: missing
  } cases[] = {
      {"umask 000, no configuration folder", 000, false, -1},
      {"umask 002, no configuration folder", 002, false, -1},
      {"umask 000, no autostart folder", 000, true, -1},
      {"umask 002, no autostart folder", 002, true, -1},
      {"an autostart folder of the member's alone", 022, true, 0700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    install_program(tmp / "Tembrel");
    const fs::path config = tmp / "home" / ".config";
    if (c.config_exists) fs::create_directories(config), fs::permissions(config, fs::perms::owner_all);
    if (c.autostart_mode >= 0) {
      fs::create_directory(config / "autostart");
      fs::permissions(config / "autostart", static_cast<fs::perms>(c.autostart_mode));
    }
    Umask mask(c.umask);
    ASSERT_TRUE(autostart_enable(config / "autostart", {"io.tembrel.app", "Tembrel", (tmp / "Tembrel").string(), {}}));
    EXPECT_EQ(mode_of(config), 0700u);
    EXPECT_EQ(mode_of(config / "autostart"), 0700u);
    EXPECT_TRUE(fs::is_regular_file(config / "autostart" / "io.tembrel.app.desktop"));
  }
}

// A configuration folder or an autostart folder others may write to, an autostart folder that is a
// link or another user's:
// refused with the reason (logged, and the error), nothing written and nothing changed.
TEST(Autostart, AFolderThatIsNotTheMembersOwnIsRefusedWithItsReason) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& config, const fs::path& elsewhere)> make;
    const char* reason;
    bool needs_root;
  } cases[] = {
      {"a configuration folder open to all",
       [](const fs::path& config, const fs::path&) { fs::permissions(config, fs::perms::all); },
       "/.config may be written by other users", false},
      {"an autostart folder open to all",
       [](const fs::path& config, const fs::path&) {
         fs::create_directory(config / "autostart");
         fs::permissions(config / "autostart", fs::perms::all);
       },
       "/.config/autostart may be written by other users", false},
      {"an autostart folder that is a link",
       [](const fs::path& config, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, config / "autostart"); },
       "/.config/autostart is a link, which is not followed", false},
      {"another user's autostart folder",
       [](const fs::path& config, const fs::path&) {
         fs::create_directory(config / "autostart");
         fs::permissions(config / "autostart", fs::perms::owner_all);
         ASSERT_EQ(::chown((config / "autostart").c_str(), 65534, 65534), 0);
       },
       "/.config/autostart belongs to another user", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) {
      std::printf("skipped (needs root): %s\n", c.what);
      continue;
    }
    testing::TempDir tmp;
    install_program(tmp / "Tembrel");
    const fs::path config = tmp / "home" / ".config";
    fs::create_directories(config);
    fs::create_directory(tmp / "elsewhere");
    fs::permissions(config, fs::perms::owner_all);
    c.make(config, tmp / "elsewhere");
    const unsigned config_mode = mode_of(config);

    log::LogCapture logs;
    auto r = autostart_enable(config / "autostart", {"io.tembrel.app", "Tembrel", (tmp / "Tembrel").string(), {}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
    EXPECT_TRUE(logs.contains("[autostart] not enabled: " + r.error()));
    EXPECT_FALSE(fs::exists(config / "autostart" / "io.tembrel.app.desktop"));
    EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
    EXPECT_EQ(mode_of(config), config_mode);
  }
}

// A link planted in the folder at the name the entry's temporary file had is never followed: the
// member's file it points to keeps its text and modes, and the entry is written.
TEST(Autostart, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
  testing::TempDir tmp;
  install_program(tmp / "Tembrel");
  const fs::path folder = tmp / "autostart";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  testing::write_file(tmp / "secrets", "the member's own\n");
  fs::permissions(tmp / "secrets", fs::perms::owner_read | fs::perms::owner_write);
  for (const std::string& name : {"io.tembrel.app.desktop.tmp" + std::to_string(::getpid()), std::string("io.tembrel.app.desktop.tmp")})
    fs::create_symlink(tmp / "secrets", folder / name);

  const AutostartEntry entry{"io.tembrel.app", "Tembrel", (tmp / "Tembrel").string(), {}};
  ASSERT_TRUE(autostart_enable(folder, entry));
  EXPECT_EQ(testing::read_file(tmp / "secrets"), "the member's own\n");
  EXPECT_EQ(mode_of(tmp / "secrets"), 0600u);
  EXPECT_EQ(testing::read_file(folder / "io.tembrel.app.desktop"), autostart_entry_text(entry));
  EXPECT_TRUE(fs::is_symlink(folder / ("io.tembrel.app.desktop.tmp" + std::to_string(::getpid()))));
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
