// The real program on a throw-away desktop: what a first start leaves on disk and on screen, a
// second start, a data store locked by someone else, and the start failures with their exit codes.
#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "platform/child_process.hpp"
#include "platform/file_lock.hpp"
#include "platform/linux/secret_service_protection.hpp"
#include "support/damaged_store.hpp"
#include "support/session_keyring.hpp"
#include "support/store_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tembrel::testing::read_file;
using tembrel::testing::TempDir;

// A home of its own for each start: data, config and runtime folders.
struct Home {
  TempDir root{"tembrel-xtest"};
  fs::path data() const { return root / "data"; }
  fs::path app_dir() const { return data() / "io.tembrel.app"; }
  fs::path runtime() const { return root / "runtime"; }
  fs::path log_dir() const { return root / "state" / "io.tembrel.app" / "logs"; }
  Home() {
    for (const char* d : {"home", "data", "config", "cache", "runtime", "state"}) fs::create_directories(root / d);
    fs::permissions(runtime(), fs::perms::owner_all);
  }
  std::map<std::string, std::string> env() const {
    return {{"HOME", (root / "home").string()},
            {"XDG_DATA_HOME", data().string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_CACHE_HOME", (root / "cache").string()},
            {"XDG_STATE_HOME", (root / "state").string()},
            {"XDG_RUNTIME_DIR", runtime().string()},
            // Whatever the program would ask of the service goes to a closed port on this machine.
            {"ALL_PROXY", "http://127.0.0.1:9"},
            {"HTTPS_PROXY", "http://127.0.0.1:9"},
            {"HTTP_PROXY", "http://127.0.0.1:9"},
            {"NO_PROXY", ""}};
  }
  std::string log() const { return read_file(log_dir() / "Tembrel.log"); }
};

// The program as a child process; killed by its pid when the test is done with it.
class Program {
 public:
  // `stderr_to`: a file that takes the program's standard error (none: the test's own).
  explicit Program(const std::map<std::string, std::string>& overrides, const std::string& cwd = {},
                   const fs::path& stderr_to = {}) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : overrides) env[k] = v;
    std::vector<std::string> flat;
    for (const auto& [k, v] : env) flat.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : flat) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(TEMBREL_PROGRAM), nullptr};
    started_ = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    if (!stderr_to.empty())
      posix_spawn_file_actions_addopen(&fa, 2, stderr_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, TEMBREL_PROGRAM, &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit status once the process ended within `limit`.
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    tembrel::testing::wait_for(
        [&] {
          int st = 0;
          if (status_ || ::waitpid(pid_, &st, WNOHANG) != pid_) return status_.has_value();
          status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          ended_ = std::chrono::steady_clock::now();
          return true;
        },
        limit, 5ms);
    return status_;
  }
  bool running() { return !wait_exit(0s).has_value(); }
  // From the start to the end seen by wait_exit() (a few milliseconds late at most).
  std::chrono::milliseconds took() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ended_ - started_);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::chrono::steady_clock::time_point started_, ended_;
};

std::string command_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The program's pace: up to `limit`, looked at every 100 ms.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  return tembrel::testing::wait_for(done, limit, 100ms);
}

// The id of a visible window with exactly this name, once one shows up.
std::optional<std::string> wait_for_window(const std::string& name, std::chrono::seconds limit = 30s) {
  std::string ids;
  if (!wait_for([&] {
        ids = command_output("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null | head -1");
        return !ids.empty();
      }, limit))
    return std::nullopt;
  return ids;
}


// --- the tray as the desktop's tray host sees it: the menu the program exports on the session bus ---

// The unique bus name of the process `pid`, once it has one with an exported tray menu.
std::optional<std::string> bus_name_of(pid_t pid) {
  auto names = command_output(
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
      "org.freedesktop.DBus.ListNames");
  for (std::size_t at = 0; (at = names.find("':", at)) != std::string::npos;) {
    auto end = names.find('\'', at + 1);
    const std::string name = names.substr(at + 1, end - at - 1);
    at = end;
    auto owner = command_output(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
        "org.freedesktop.DBus.GetConnectionUnixProcessID " + name + " 2>/dev/null");
    if (owner == "(uint32 " + std::to_string(pid) + ",)") return name;
  }
  return std::nullopt;
}

struct TrayMenu {
  std::string bus_name;
  std::string path;
  std::string call(const std::string& method_and_args) const {
    return command_output("gdbus call --session --dest " + bus_name + " --object-path " + path +
                          " --method com.canonical.dbusmenu." + method_and_args + " 2>&1");
  }
  std::string layout() const { return call("GetLayout -- 0 -1 '[]'"); }
  // The properties of the item with this label, as the layout writes them ("'label': <'...'>, ...").
  std::optional<std::pair<int, std::string>> item(const std::string& label) const {
    const auto text = layout();
    const std::string needle = "'label': <'" + label + "'>";
    auto at = text.find(needle);
    if (at == std::string::npos) return std::nullopt;
    auto open = text.rfind('{', at), close = text.find('}', at);
    auto id_start = text.rfind('(', open);
    return std::make_pair(std::atoi(text.c_str() + id_start + 1), text.substr(open + 1, close - open - 1));
  }
  void click(int id) const { call("Event " + std::to_string(id) + " clicked '<0>' 0"); }
};

std::optional<TrayMenu> wait_for_tray_menu(pid_t pid, std::chrono::seconds limit = 30s) {
  std::optional<TrayMenu> menu;
  wait_for(
      [&] {
        auto name = bus_name_of(pid);
        if (!name) return false;
        auto tree = command_output("gdbus introspect --session --dest " + *name +
                                   " --object-path /org/ayatana/NotificationItem --recurse 2>/dev/null");
        auto at = tree.find("/Menu {");
        if (at == std::string::npos) return false;
        auto begin = tree.rfind("node ", at) + 5;
        menu = TrayMenu{*name, tree.substr(begin, at + 5 - begin)};
        return menu->item("Quit Tembrel").has_value();
      },
      limit);
  return menu;
}

std::string sql(const fs::path& db, const std::string& statement) {
  return command_output("sqlite3 -batch '" + db.string() + "' \"" + statement + "\" 2>&1");
}

TEST(ProgramStart, TheTrayMenuCarriesItsShortcutsToTheTrayHost) {
  Home home;
  Program p(home.env());
  auto menu = wait_for_tray_menu(p.pid());
  ASSERT_TRUE(menu.has_value()) << home.log();
  struct Case {
    const char* label;
    const char* shortcut;  // as the exported menu writes it; empty: none
  };
  const Case cases[] = {
      {"Quit Tembrel", "'shortcut': <[['Control', 'q']]>"},
      {"Preferences\u2026", "'shortcut': <[['Control', 'comma']]>"},
      {"About Tembrel", ""},
  };
  for (const auto& c : cases) {
    auto item = menu->item(c.label);
    ASSERT_TRUE(item.has_value()) << c.label << "\n" << menu->layout();
    if (*c.shortcut)
      EXPECT_NE(item->second.find(c.shortcut), std::string::npos) << c.label << ": " << item->second;
    else
      EXPECT_EQ(item->second.find("'shortcut'"), std::string::npos) << c.label << ": " << item->second;
  }
}

// A slot of twenty minutes ago in the store (made when missing): its project is the one the
// tray's Start Timer starts, and the store's upkeep keeps it.
void seed_recent_slot(const Home& home) {
  auto store = tembrel::db::open_database_in(home.app_dir(), tembrel::util::system_clock());
  ASSERT_TRUE(store) << store.error().text();
  using tembrel::testing::sqlite_now;
  tembrel::testing::insert(**store, tembrel::testing::SlotRow{}
                                        .project_id("project-1")
                                        .started_at(sqlite_now("-20 minutes"))
                                        .ended_at(sqlite_now("-10 minutes"))
                                        .duration_secs(600)
                                        .synced(tembrel::testing::SyncState::Synced));
}

// A display of its own, so a test can take it away from the program.
struct OwnDisplay {
  TempDir dir{"tembrel-display"};
  pid_t pid = -1;
  std::string name;
  OwnDisplay() {
    const std::string out = (dir / "number").string();
    const std::string cmd = "exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>" + out + " 2>/dev/null";
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(cmd.c_str()), nullptr};
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) pid = -1;
    wait_for([&] { return !read_file(out).empty() && read_file(out).back() == '\n'; }, 10s);
    auto n = read_file(out);
    if (!n.empty()) name = ":" + n.substr(0, n.find('\n'));
  }
  void take_away() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~OwnDisplay() { take_away(); }
};

// Logging out, shutting down or closing the terminal ends the program through its quit path: the
// running timer is stopped, its slot closed, the store left whole, and the exit code is 0.
TEST(SessionEnd, SignalsAndTheLossOfTheDisplayStopTheTimerAndExitZero) {
  struct Case {
    const char* name;
    int signal;  // 0: the X server goes away
  };
  const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"the display", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    const auto db = home.app_dir() / "tembrel.db";
    {
      // A first run makes the store; the project of a recent slot (one the store's upkeep keeps) is
      // the one the tray starts.
      Program first(home.env());
      ASSERT_TRUE(wait_for([&] { return sql(db, "SELECT COUNT(*) FROM _schema_migrations") != "0" &&
                                        sql(db, "SELECT COUNT(*) FROM _schema_migrations").find("rror") == std::string::npos; }))
          << home.log();
      ASSERT_TRUE(wait_for_tray_menu(first.pid()).has_value()) << home.log();
    }
    seed_recent_slot(home);
    std::optional<OwnDisplay> display;
    auto env = home.env();
    if (c.signal == 0) {
      display.emplace();
      ASSERT_FALSE(display->name.empty());
      env["DISPLAY"] = display->name;
    }
    Program p(env);
    auto menu = wait_for_tray_menu(p.pid());
    ASSERT_TRUE(menu.has_value()) << home.log();
    auto start = menu->item("Start Timer");
    ASSERT_TRUE(start.has_value()) << menu->layout();
    menu->click(start->first);
    ASSERT_TRUE(wait_for([&] { return sql(db, "SELECT COUNT(*) FROM time_slots WHERE synced = 2") == "1"; }))
        << home.log();
    std::this_thread::sleep_for(1500ms);  // a second or more of tracked work

    if (c.signal != 0)
      ::kill(p.pid(), c.signal);
    else
      display->take_away();
    EXPECT_EQ(p.wait_exit(20s), 0) << home.log();
    EXPECT_EQ(sql(db, "SELECT COUNT(*) FROM time_slots WHERE synced = 2"), "0") << home.log();
    EXPECT_EQ(sql(db, "SELECT project_id, ended_at IS NOT NULL, duration_secs >= 1 FROM time_slots ORDER BY id DESC LIMIT 1"),
              "project-1|1|1");
    std::error_code ec;
    EXPECT_EQ(fs::exists(home.app_dir() / "tembrel.db-wal") ? fs::file_size(home.app_dir() / "tembrel.db-wal", ec) : 0u, 0u)
        << "every write is in the database file";
    EXPECT_NE(home.log().find("[shell] the desktop session ends the program"), std::string::npos) << home.log();
  }
}

TEST(ProgramStart, FirstStartCreatesItsStoreAndShowsThePrivacyWindowFirst) {
  Home home;
  Program p(home.env());
  auto privacy = wait_for_window("Tembrel \u2014 Privacy Policy");
  ASSERT_TRUE(privacy.has_value()) << home.log();
  EXPECT_TRUE(p.running());
  for (const char* f : {"tembrel.lock", "tembrel.db", "settings.json"}) EXPECT_TRUE(fs::exists(home.app_dir() / f)) << f;
  EXPECT_TRUE(fs::exists(home.log_dir() / "Tembrel.log"));
  EXPECT_FALSE(fs::exists(home.app_dir() / "logs")) << "logs stay out of the data folder";
  EXPECT_EQ(fs::file_size(home.app_dir() / "tembrel.lock"), 0u);
  EXPECT_NE(home.log().find("[privacy] no consent on this device \u2014 showing gate"), std::string::npos);
  // The first window appears before the rest of the start-up is done.
  EXPECT_TRUE(wait_for([&] { return home.log().find("[window] idle: built at startup and parked") != std::string::npos; }))
      << home.log();
  EXPECT_EQ(home.log().find("[tray] "), std::string::npos) << "tray built without complaint";

  // The window as the member sees it, kept for review; a page from the asset table is not blank.
  const fs::path artifacts(TEMBREL_ARTIFACT_DIR);
  fs::create_directories(artifacts);
  const std::string shot = (artifacts / "privacy-window.png").string();
  ASSERT_TRUE(wait_for([&] {
    std::system(("import -window " + *privacy + " " + shot + " 2>/dev/null").c_str());
    auto spread = command_output("convert " + shot + " -format '%[fx:standard_deviation]' info: 2>/dev/null");
    return !spread.empty() && std::atof(spread.c_str()) > 0.01;
  })) << "window stayed blank";
}

// Whether a thread of process `pid` is named `name`.
bool has_thread(pid_t pid, const std::string& name) {
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(t.path() / "comm");
    std::string comm;
    if (std::getline(in, comm) && comm == name) return true;
  }
  return false;
}

TEST(ProgramStart, SamplingRunsThroughTheHelperBesideTheProgramOnlyWhenAskedFor) {
  const std::string helper = (fs::path(TEMBREL_PROGRAM).parent_path() / "tembrel-helper").string();
  for (const char* value : {"", "1"}) {
    Home home;
    auto env = home.env();
    env["TEMBREL_OS_HELPER"] = value;
    Program p(env);
    ASSERT_TRUE(wait_for([&] { return home.log().find("[app_tracker] actor started") != std::string::npos; }))
        << home.log();
    const bool out_of_process = std::string(value) == "1";
    if (out_of_process) {
      ASSERT_TRUE(wait_for([&] {
        return home.log().find("[app_tracker] sampling out of process: " + helper) != std::string::npos;
      })) << home.log();
    } else {
      // In process, addresses included: the os-sampler thread runs in the program, and the choice
      // is not logged.
      EXPECT_TRUE(wait_for([&] { return has_thread(p.pid(), "os-sampler"); })) << home.log();
      EXPECT_EQ(home.log().find("sampling out of process"), std::string::npos);
      EXPECT_EQ(home.log().find("helper requested but not found"), std::string::npos);
    }
  }
}

// The second start hands over before it starts a window system of its own: with no display it
// could open, it still ends with 0 (the toolkit, had it started first, would have refused).
TEST(ProgramStart, SecondStartHandsOverBeforeItsWindowSystemAndExitsZero) {
  Home home;
  Program first(home.env());
  ASSERT_TRUE(wait_for_window("Tembrel \u2014 Privacy Policy").has_value()) << home.log();
  auto env = home.env();
  env["DISPLAY"] = ":65000";  // no server there
  Program second(env);
  EXPECT_EQ(second.wait_exit(30s), 0);
  auto load = read_file("/proc/loadavg");
  std::printf("second start handed over and ended %lld ms after it was started (load average %s)\n",
              static_cast<long long>(second.took().count()), load.substr(0, load.find(' ')).c_str());
  EXPECT_TRUE(first.running());
  // The first instance brings its start window (welcome, nobody signed in) forward.
  EXPECT_TRUE(wait_for_window("Tembrel").has_value());
  // The second process never reached the setup: one start logged, no lock contest.
  const auto log = home.log();
  const std::string gate = "[privacy] no consent on this device";
  EXPECT_EQ(log.find(gate), log.rfind(gate));
  EXPECT_EQ(log.find("already owns this data store"), std::string::npos);
}

// The single-instance channel is set up before logging; when it cannot be, its warning still
// reaches the log once that is open.
TEST(ProgramStart, AWarningFromBeforeTheLogOpensReachesTheLog) {
  Home home;
  tembrel::testing::write_file(home.root / "runtime-file", "a file where the runtime folder goes");
  auto env = home.env();
  env["XDG_RUNTIME_DIR"] = (home.root / "runtime-file").string();
  Program p(env);
  ASSERT_TRUE(wait_for_window("Tembrel \u2014 Privacy Policy").has_value()) << home.log();
  const auto log = home.log();
  const auto warning = log.find("][shell][WARN] single instance unavailable: ");
  EXPECT_NE(warning, std::string::npos) << log;
  EXPECT_LT(warning, log.find("[privacy] no consent on this device")) << "written first, as it happened";
}

TEST(ProgramStart, LockHeldByAnotherProcessExitsZeroWithoutAWindow) {
  Home home;
  fs::create_directories(home.app_dir());
  auto held = tembrel::platform::make_flock_file_locker()->lock_exclusive(home.app_dir() / "tembrel.lock");
  ASSERT_TRUE(held.has_value());
  Program p(home.env());
  EXPECT_EQ(p.wait_exit(60s), 0);
  EXPECT_NE(home.log().find("[startup] another Tembrel instance already owns this data store \u2014 exiting"),
            std::string::npos)
      << home.log();
  EXPECT_FALSE(fs::exists(home.app_dir() / "tembrel.db"));
}

TEST(ProgramStart, DataStoreThatCannotBeLockedShowsTheFatalDialogAndExitsOne) {
  Home home;
  fs::create_directories(home.app_dir() / "tembrel.lock");  // a folder where the lock file goes
  Program p(home.env());
  auto dialog = wait_for_window("Tembrel can.t start");  // the pattern goes through a shell
  ASSERT_TRUE(dialog.has_value()) << home.log();
  EXPECT_TRUE(p.running()) << "the dialog waits for the member";
  EXPECT_NE(home.log().find("[startup] failed to acquire data-store lock: failed to open data-store lock file: Is a "
                            "directory (os error 21)"),
            std::string::npos)
      << home.log();
  std::system(("xdotool windowactivate --sync " + *dialog + " key --clearmodifiers Return 2>/dev/null").c_str());
  EXPECT_EQ(p.wait_exit(30s), 1);
  EXPECT_FALSE(fs::exists(home.app_dir() / "tembrel.db"));
}

std::string fmt_stat(const struct stat& st) {
  return std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_size) + " " +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// Every entry at and below `top` (links not followed) with its mode, owner and size: what the
// program must leave as it was outside the member's own folders.
std::map<std::string, std::string> snapshot(const fs::path& top) {
  std::map<std::string, std::string> out;
  auto add = [&](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0)
      out[p.string()] = fmt_stat(st);
  };
  add(top);
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(top, ec)))
    for (const auto& e : fs::recursive_directory_iterator(top, ec)) add(e.path());
  return out;
}

// A log folder or log file the program cannot use (or must not: someone else could read it or
// point it elsewhere) is refused, and the program goes on with its log on standard error only,
// says so once, and tracks; what lies outside the member's folders stays as it was.
TEST(ProgramStart, AnUnusableLogFolderOrFileLeavesTheLogOnStandardErrorAndTheProgramTracks) {
  struct Case {
    const char* name;
    // Spoils the log's place and answers what must stay as it was; empty: cannot be set up here.
    std::function<fs::path(const Home&)> spoil;
    const char* reason;  // in the one line that says so
    bool read = false;   // another process holds the log file open for reading while the program starts
  };
  const auto fifo_at_the_log_file = [](const Home& h) {
    fs::create_directories(h.log_dir());
    fs::permissions(h.log_dir(), fs::perms::owner_all);
    return ::mkfifo((h.log_dir() / "Tembrel.log").c_str(), 0600) == 0 ? h.log_dir() : fs::path();
  };
  const std::vector<Case> cases = {
      {"a file where the log folder goes",
       [](const Home& h) {
         fs::create_directories(h.log_dir().parent_path());
         tembrel::testing::write_file(h.log_dir(), "a file where the log folder goes");
         return h.log_dir();
       },
       "Not a directory (os error 20)"},
      // Open to all, but another user's: whatever is written there stays theirs to read. Only
      // root can give a folder away.
      {"another user's log folder",
       [](const Home& h) {
         fs::create_directories(h.log_dir());
         fs::permissions(h.log_dir(), fs::perms::all);
         return ::chown(h.log_dir().c_str(), 65534, 65534) == 0 ? h.log_dir() : fs::path();
       },
       "logs belongs to another user"},
      {"a link as the log folder, to another folder of the member's",
       [](const Home& h) {
         const auto documents = h.root / "home" / "documents";
         tembrel::testing::write_file(documents / "Tembrel_2020-01-01_00-00-00.log", "the member's own file\n");
         fs::permissions(documents, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
         fs::create_directories(h.log_dir().parent_path());
         fs::create_symlink(documents, h.log_dir());
         return documents;
       },
       "logs is a link, which is not followed"},
      {"the program's state folder another user's, open to all",
       [](const Home& h) {
         const auto parent = h.log_dir().parent_path();
         fs::create_directories(parent);
         fs::permissions(parent, fs::perms::all);
         return ::chown(parent.c_str(), 65534, 65534) == 0 ? parent : fs::path();
       },
       "io.tembrel.app belongs to another user"},
      {"the member's state folder open to all",
       [](const Home& h) {
         fs::permissions(h.root / "state", fs::perms::all);
         return h.root / "state";
       },
       "state may be written by other users"},
      {"a FIFO at the log file", fifo_at_the_log_file, "Tembrel.log: No such device or address (os error 6)"},
      // With a reader the open succeeds, and the file is refused for what it is.
      {"a FIFO at the log file, held open by a reader", fifo_at_the_log_file,
       "Tembrel.log: Invalid argument (os error 22)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    seed_recent_slot(home);
    const fs::path kept = c.spoil(home);
    if (kept.empty()) {
      std::fprintf(stderr, "skipped %s: cannot be set up here\n", c.name);
      continue;
    }
    const tembrel::platform::UniqueFd reader(
        c.read ? ::open((home.log_dir() / "Tembrel.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1);
    ASSERT_EQ(static_cast<bool>(reader), c.read) << std::strerror(errno);
    const auto before = snapshot(kept);
    const auto errors = home.root / "stderr.txt";
    Program p(home.env(), {}, errors);
    auto menu = wait_for_tray_menu(p.pid());
    ASSERT_TRUE(menu.has_value()) << read_file(errors);
    auto start = menu->item("Start Timer");
    ASSERT_TRUE(start.has_value()) << menu->layout();
    menu->click(start->first);
    const auto db = home.app_dir() / "tembrel.db";
    EXPECT_TRUE(wait_for([&] { return sql(db, "SELECT COUNT(*) FROM time_slots WHERE synced = 2") == "1"; }))
        << read_file(errors);
    EXPECT_TRUE(p.running());
    if (c.read) {
      char got[64];
      EXPECT_LE(::read(reader.get(), got, sizeof got), 0) << "nothing reached the reader";
    }

    const std::string said = read_file(errors);
    const std::string line = "[startup] no log file this run, logging to standard error only: ";
    const auto at = said.find(line);
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_EQ(at, said.rfind(line)) << "said once";
    const std::string why = said.substr(at, said.find('\n', at) - at);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_NE(said.find("[privacy] no consent on this device"), std::string::npos) << "the log goes on on standard error";
    EXPECT_EQ(snapshot(kept), before) << "left as it was";
  }
}

int mode_of(const fs::path& f) {
  struct stat st {};
  return ::lstat(f.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// A careless session (umask 000) and another user's link planted where the log goes, in a log
// folder an earlier run left open: the link is not followed, and the logs, the caches and the
// web view's folders are the member's alone.
TEST(ProgramStart, LogsCachesAndWebViewFoldersArePrivateWhateverTheUmask) {
  Home home;
  fs::create_directories(home.log_dir());
  fs::permissions(home.log_dir(), fs::perms::all);
  tembrel::testing::write_file(home.root / "victim", "the member's own file\n");
  fs::create_symlink(home.root / "victim", home.log_dir() / "Tembrel.log");
  const mode_t old_umask = ::umask(0);
  Program p(home.env());
  ::umask(old_umask);
  ASSERT_TRUE(wait_for_window("Tembrel \u2014 Privacy Policy").has_value()) << home.log();
  const fs::path cache = home.root / "cache" / "io.tembrel.app";
  ASSERT_TRUE(wait_for([&] { return fs::exists(home.app_dir() / "webview") && fs::exists(cache / "webview"); }));
  EXPECT_EQ(read_file(home.root / "victim"), "the member's own file\n");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(home.log_dir() / "Tembrel.log")));
  EXPECT_NE(home.log().find("[startup] a link stood in place of the log file and was removed"), std::string::npos)
      << home.log();
  struct Expected {
    fs::path path;
    int mode;
  };
  const Expected expected[] = {
      {home.log_dir(), 0700},         {home.log_dir() / "Tembrel.log", 0600}, {home.app_dir(), 0700},
      {home.app_dir() / "webview", 0700}, {cache, 0700},                       {cache / "webview", 0700},
  };
  for (const auto& e : expected) EXPECT_EQ(mode_of(e.path), e.mode) << e.path;
}

// The files below `top` (links not followed), as paths relative to it.
std::vector<std::string> files_below(const fs::path& top) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(top, ec))
    if (!e.is_directory() || e.is_symlink()) out.push_back(e.path().lexically_relative(top).string());
  return out;
}

// The program's cache folder a link to another folder of the member's: the web view's folders are
// refused, the web view keeps nothing on disk, neither where the link points nor anywhere else of
// the member's, and the program starts as ever.
TEST(ProgramStart, AWebViewWhoseFoldersAreRefusedKeepsNothingOnDiskAndTheProgramStarts) {
  Home home;
  const auto documents = home.root / "home" / "documents";
  tembrel::testing::write_file(documents / "notes.txt", "the member's own file\n");
  fs::permissions(documents, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  const fs::path cache = home.root / "cache" / "io.tembrel.app";
  fs::create_symlink(documents, cache);
  const auto before = snapshot(documents);
  Program p(home.env());
  ASSERT_TRUE(wait_for_window("Tembrel \u2014 Privacy Policy").has_value()) << home.log();
  std::this_thread::sleep_for(2s);  // the page has loaded and the web view has stored what it stores
  EXPECT_TRUE(p.running());
  const auto log = home.log();
  const std::string said = "[startup] the web view keeps nothing on disk this run: ";
  const auto at = log.find(said);
  const std::string line = at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find(cache.string() + " is a link, which is not followed"), std::string::npos) << log;
  EXPECT_EQ(snapshot(documents), before) << "left as it was";
  EXPECT_TRUE(fs::is_symlink(cache));
  // Nothing of the engine's in the member's folders: the program's own data files, the link and
  // the folder it points at are all there is.
  std::vector<std::string> stray;
  for (const auto& f : files_below(home.root.path())) {
    const bool program_data = f.starts_with("data/io.tembrel.app/") && !f.starts_with("data/io.tembrel.app/webview/");
    if (!program_data && f != "cache/io.tembrel.app" && !f.starts_with("home/documents/") && !f.starts_with("state/") &&
        !f.starts_with("runtime/"))
      stray.push_back(f);
  }
  EXPECT_TRUE(stray.empty()) << ::testing::PrintToString(stray);
}

// Another copy with a runtime folder of its own (so no hand-over) meets the lock even after the
// lock file was deleted under the running one.
TEST(ProgramStart, DeletedLockFileStillKeepsASecondCopyOut) {
  Home home;
  Program first(home.env());
  ASSERT_TRUE(wait_for_window("Tembrel \u2014 Privacy Policy").has_value()) << home.log();
  ASSERT_TRUE(fs::remove(home.app_dir() / "tembrel.lock"));
  auto env = home.env();
  const auto other_runtime = home.root / "runtime-2";
  fs::create_directories(other_runtime);
  fs::permissions(other_runtime, fs::perms::owner_all);
  env["XDG_RUNTIME_DIR"] = other_runtime.string();
  Program second(env);
  EXPECT_EQ(second.wait_exit(60s), 0);
  EXPECT_TRUE(first.running());
  EXPECT_NE(home.log().find("[startup] another Tembrel instance already owns this data store \u2014 exiting"),
            std::string::npos)
      << home.log();
}

// The data folder is the member's alone, and so are the store's files, also when the folder was
// there before with wider modes.
TEST(ProgramStart, DataFolderAndStoreFilesArePrivate) {
  Home home;
  fs::create_directories(home.app_dir());
  fs::permissions(home.app_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  Program p(home.env());
  ASSERT_TRUE(wait_for_window("Tembrel \u2014 Privacy Policy").has_value()) << home.log();
  auto mode = [](const fs::path& f) {
    struct stat st {};
    return ::stat(f.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  EXPECT_EQ(mode(home.app_dir()), 0700);
  for (const char* f : {"tembrel.db", "tembrel.db-wal", "tembrel.db-shm"}) EXPECT_EQ(mode(home.app_dir() / f), 0600) << f;
}

// A FIFO where settings.json goes must not hang the start: it reads as unreadable, so the
// consent is not given and the privacy window comes.
TEST(ProgramStart, FifoInPlaceOfTheSettingsFileDoesNotHangTheStart) {
  Home home;
  fs::create_directories(home.app_dir());
  ASSERT_EQ(::mkfifo((home.app_dir() / "settings.json").c_str(), 0600), 0);
  Program p(home.env());
  EXPECT_TRUE(wait_for_window("Tembrel \u2014 Privacy Policy").has_value()) << home.log();
  EXPECT_NE(home.log().find("[privacy] failed to read consent state: "), std::string::npos) << home.log();
}

// Sets or clears the immutable flag, which holds even for root; false when the file system or
// the process may not.
bool set_immutable(const fs::path& f, bool on) {
  const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// A store the program may not write, a database file of another program, and its own store with
// a damaged page: each is refused at start with the Database dialog, and the file is left as it
// was, byte for byte.
TEST(ProgramStart, StoreThatCannotBeUsedShowsTheDatabaseDialog) {
  struct Case {
    const char* name;
    std::function<bool(const Home&, const fs::path&)> prepare;  // false: cannot be set up on this machine
    const char* detail;
  };
  const Case cases[] = {
      {"read-only store",
       [](const Home& home, const fs::path& db) {
         {
           Program first(home.env());  // the program's own store, left by a first start
           if (!wait_for_window("Tembrel — Privacy Policy").has_value()) return false;
         }
         if (::geteuid() != 0) return ::chmod(db.c_str(), 0444) == 0;
         return set_immutable(db, true);
       },
       "error returned from database: (code: 8) attempt to write a readonly database"},
      {"another program's database",
       [](const Home&, const fs::path& db) {
         sqlite3* h = nullptr;
         sqlite3_open(db.c_str(), &h);
         const bool ok = sqlite3_exec(h, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); "
                                         "INSERT INTO notes (body) VALUES ('keep me');",
                                      nullptr, nullptr, nullptr) == SQLITE_OK;
         sqlite3_close(h);
         return ok;
       },
       "tembrel.db holds tables of another program and no migration record; it was left unchanged"},
      {"a damaged page",
       [](const Home& home, const fs::path& db) {
         {
           Program first(home.env());  // the program's own store, left by a first start
           if (!wait_for_window("Tembrel — Privacy Policy").has_value()) return false;
         }
         return tembrel::testing::damage_table(db, "time_slots");
       },
       "error returned from database: (code: 11) database disk image is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    fs::create_directories(home.app_dir());
    const auto db = home.app_dir() / "tembrel.db";
    if (!c.prepare(home, db)) {
      std::fprintf(stderr, "skipped %s: cannot be set up here\n", c.name);
      continue;
    }
    const std::string before = read_file(db);
    const bool had_wal = fs::exists(home.app_dir() / "tembrel.db-wal");
    Program p(home.env());
    auto dialog = wait_for_window("Tembrel can.t start");
    EXPECT_TRUE(dialog.has_value()) << home.log();
    EXPECT_NE(home.log().find(std::string("Failed to initialize database: ") + c.detail), std::string::npos)
        << home.log();
    if (dialog)
      std::system(("xdotool windowactivate --sync " + *dialog + " key --clearmodifiers Return 2>/dev/null").c_str());
    EXPECT_EQ(p.wait_exit(30s), 1);
    set_immutable(db, false);
    EXPECT_EQ(read_file(db), before);
    EXPECT_EQ(fs::exists(home.app_dir() / "tembrel.db-wal"), had_wal);
  }
}

TEST(ProgramStart, RelativeXdgFoldersAreIgnoredAndNothingLandsInTheWorkingFolder) {
  Home home;
  fs::create_directories(home.root / "work");
  auto env = home.env();
  for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) env[v] = "relative";
  Program p(env, (home.root / "work").string());
  ASSERT_TRUE(wait_for_window("Tembrel \u2014 Privacy Policy").has_value());
  std::this_thread::sleep_for(2s);  // the page has loaded and the web view has stored what it stores
  const fs::path share = home.root / "home" / ".local" / "share" / "io.tembrel.app";
  EXPECT_TRUE(fs::exists(share / "tembrel.db"));
  EXPECT_TRUE(fs::exists(home.root / "home" / ".local" / "state" / "io.tembrel.app" / "logs" / "Tembrel.log"));
  std::vector<std::string> stray;
  for (const auto& e : fs::recursive_directory_iterator(home.root / "work")) stray.push_back(e.path().string());
  EXPECT_TRUE(stray.empty()) << stray.front();
}

// A data folder the program cannot use leaves the logs usable, so the member is told why.
TEST(ProgramStart, UnusableDataFolderShowsTheFatalDialogAndExitsOne) {
  struct Case {
    const char* name;
    std::function<bool(const Home&)> spoil;  // false: cannot be set up here
    const char* detail;
  };
  const std::vector<Case> cases = {
      {"a file in its place",
       [](const Home& h) {
         tembrel::testing::write_file(h.app_dir(), "not a folder");
         return true;
       },
       "failed to open data-store lock file: "},
      {"a file in place of its parent",
       [](const Home& h) {
         fs::remove(h.data());
         tembrel::testing::write_file(h.data(), "not a folder");
         return true;
       },
       "failed to open data-store lock file: Not a directory (os error 20)"},
      {"a dangling link",
       [](const Home& h) {
         fs::create_symlink(h.root / "gone", h.app_dir());
         return true;
       },
       "failed to open data-store lock file: "},
      // The member's data folder given away: only root can.
      {"another user's data folder", [](const Home& h) { return ::chown(h.data().c_str(), 65534, 65534) == 0; },
       "failed to open data-store lock file: Operation not permitted (os error 1): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    if (!c.spoil(home)) {
      std::fprintf(stderr, "skipped %s: cannot be set up here\n", c.name);
      continue;
    }
    Program p(home.env());
    auto dialog = wait_for_window("Tembrel can.t start");
    ASSERT_TRUE(dialog.has_value()) << home.log();
    EXPECT_NE(home.log().find(std::string("[startup] failed to acquire data-store lock: ") + c.detail), std::string::npos)
        << home.log();
    std::system(("xdotool windowactivate --sync " + *dialog + " key --clearmodifiers Return 2>/dev/null").c_str());
    EXPECT_EQ(p.wait_exit(30s), 1);
  }
}

TEST(ProgramStart, LogsOfAnEarlierVersionMoveToTheStateFolderOnce) {
  Home home;
  tembrel::testing::write_file(home.app_dir() / "logs" / "Tembrel.log", "[earlier line]\n");
  tembrel::testing::write_file(home.app_dir() / "logs" / "Tembrel_2026-01-01_00-00-00.log", "[older]\n");
  Program p(home.env());
  ASSERT_TRUE(wait_for_window("Tembrel \u2014 Privacy Policy").has_value()) << home.log();
  EXPECT_FALSE(fs::exists(home.app_dir() / "logs"));
  EXPECT_EQ(read_file(home.log_dir() / "Tembrel_2026-01-01_00-00-00.log"), "[older]\n");
  const auto log = home.log();
  EXPECT_EQ(log.rfind("[earlier line]\n", 0), 0u) << log;
  EXPECT_NE(log.find("[startup] earlier logs moved from "), std::string::npos) << log;
}

// --- the keyring at start: a damaged key and a locked keyring, with a profile signed in earlier ---

// A profile of an earlier version whose tokens are still in its row: the start moves them into the
// token file, sealing them with the key from the keyring.
void seed_signed_in_profile(const Home& home) {
  const auto db = home.app_dir() / "tembrel.db";
  {
    Program first(home.env());
    ASSERT_TRUE(wait_for_tray_menu(first.pid()).has_value()) << home.log();
  }
  ASSERT_EQ(sql(db, "INSERT INTO users (remote_id, email, name, access_token, refresh_token, created_at, is_active, "
                    "last_used_at) VALUES ('u-1', 'ann@example.org', 'Ann', 'acc-1', 'ref-1', '2026-01-01', 1, "
                    "'2026-01-01T00:00:00+00:00')"),
            "");
}

TEST(Keyring, ADamagedKeyIsReplacedAndTheStartGoesOn) {
  Home home;
  seed_signed_in_profile(home);
  tembrel::platform::SecretServiceProtection keyring;  // the program's own key item
  ASSERT_TRUE(keyring.store_key_text("not a key"));
  Program p(home.env());
  ASSERT_TRUE(wait_for([&] { return fs::exists(home.app_dir() / "profiles" / "u-1" / "account.json"); }))
      << home.log();
  EXPECT_NE(home.log().find("[keyring] the token protection key in the keyring is damaged"), std::string::npos)
      << home.log();
  auto stored = keyring.stored_key_text();
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->size(), 64u);
  const auto file = read_file(home.app_dir() / "profiles" / "u-1" / "account.json");
  EXPECT_NE(file.find("tmbprot1:"), std::string::npos);
  EXPECT_EQ(file.find("acc-1"), std::string::npos);
  EXPECT_TRUE(p.running());
  (void)keyring.clear_key();
}

TEST(Keyring, ALockedKeyringIsAskedOnceAndTheStartGoesOn) {
  Home home;
  seed_signed_in_profile(home);
  tembrel::testing::LockedKeyring locked;
  ASSERT_FALSE(locked.collection.empty());
  tembrel::testing::PromptCounter prompts;
  Program p(home.env());
  ASSERT_TRUE(wait_for_window("Tembrel \u2014 Privacy Policy").has_value()) << home.log();
  std::this_thread::sleep_for(5s);  // the start is over and background work has run its first round
  EXPECT_EQ(prompts.count(), 1);
  EXPECT_NE(home.log().find("[keyring] the login keyring stays locked"), std::string::npos) << home.log();
  EXPECT_FALSE(fs::exists(home.app_dir() / "profiles" / "u-1" / "account.json"));
  EXPECT_TRUE(p.running());
}

// A signed-in member (offline: the service is out of reach) whose consent is given and whose
// last slot is on project-1, the project the tray's Start Timer starts.
void seed_signed_in_member(const Home& home) {
  seed_signed_in_profile(home);
  const auto db = home.app_dir() / "tembrel.db";
  ASSERT_EQ(sql(db, "INSERT INTO time_slots (project_id, profile_id, started_at, ended_at, duration_secs, synced, "
                    "client_id, started_at_local_date) SELECT 'project-1', id, datetime('now', '-20 minutes'), "
                    "datetime('now', '-10 minutes'), 600, 1, 'seed-1', date('now') FROM users WHERE remote_id = 'u-1'"),
            "");
  // Its project as the last sign-in cached it: a project the tracker does not list is stopped.
  ASSERT_EQ(sql(db, "INSERT INTO projects (user_id, remote_id, name, is_active, created_at) SELECT id, 'project-1', "
                    "'Project One', 1, '2026-01-01' FROM users WHERE remote_id = 'u-1'"),
            "");
  const auto settings = home.app_dir() / "settings.json";
  auto text = read_file(settings);
  const std::string unset = "\"privacy_accepted_version\": null";
  ASSERT_NE(text.find(unset), std::string::npos) << text;
  text.replace(text.find(unset), unset.size(), "\"privacy_accepted_version\": 1");
  std::ofstream(settings, std::ios::trunc) << text;
}

// The close dialog's "Close anyway" leaves the timer running: the slot it leaves open holds every
// second up to the close (not only those of the last minute's save), and the next start settles it.
TEST(SessionEnd, CloseAnywayKeepsTheRunningSlotsSecondsForTheNextStart) {
  Home home;
  seed_signed_in_member(home);
  const auto db = home.app_dir() / "tembrel.db";
  Program p(home.env());
  auto main_window = wait_for_window("Tembrel", 60s);
  ASSERT_TRUE(main_window.has_value()) << home.log();
  auto menu = wait_for_tray_menu(p.pid());
  ASSERT_TRUE(menu.has_value()) << home.log();
  auto start = menu->item("Start Timer");
  ASSERT_TRUE(start.has_value()) << menu->layout();
  menu->click(start->first);
  ASSERT_TRUE(wait_for([&] { return sql(db, "SELECT COUNT(*) FROM time_slots WHERE synced = 2") == "1"; })) << home.log();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(started + 48s);

  // The window's close button (the desktop's Alt+F4) asks first; the dialog's focus is on "Stop
  // timer & close", two steps before "Close anyway".
  std::system(("xdotool windowactivate --sync " + *main_window + " key --clearmodifiers alt+F4").c_str());
  std::this_thread::sleep_for(1500ms);
  std::system(("xdotool windowactivate --sync " + *main_window + " key --clearmodifiers Tab Tab Return").c_str());
  EXPECT_EQ(p.wait_exit(20s), 0) << home.log();
  const auto closed = std::chrono::steady_clock::now();
  const auto held = std::stoll(sql(db, "SELECT duration_secs FROM time_slots WHERE synced = 2"));
  EXPECT_GE(held, 48) << home.log();
  EXPECT_LE(held, std::chrono::duration_cast<std::chrono::seconds>(closed - started).count() + 1);

  Program again(home.env());
  ASSERT_TRUE(wait_for([&] { return sql(db, "SELECT COUNT(*) FROM time_slots WHERE synced = 2") == "0"; })) << home.log();
  EXPECT_EQ(sql(db, "SELECT synced, duration_secs FROM time_slots WHERE client_id != 'seed-1'"),
            "0|" + std::to_string(held));
  EXPECT_NE(home.log().find("[recovery] recovered 1 stale stub slots"), std::string::npos) << home.log();
}

}  // namespace
