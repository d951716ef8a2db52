#include "util/log_file.hpp"

#include "support/temp_dir.hpp"
#include "util/testing/manual_clock.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <set>

namespace tembrel::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// 2025-01-31 13:45:10 UTC
const util::UtcTime kT0 = util::UtcTime{std::chrono::sys_days{std::chrono::year{2025} / 1 / 31}} + 13h + 45min + 10s;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

struct LogDir {
  TempDir tmp;
  fs::path dir = tmp / "logs";
  std::shared_ptr<util::ManualClock> clock = std::make_shared<util::ManualClock>(kT0);
  RotatingLogFile open() {
    auto f = RotatingLogFile::open({.directory = dir, .clock = clock});
    EXPECT_TRUE(f) << (f ? "" : f.error().message);
    return std::move(*f);
  }
  fs::path current() const { return dir / "Tembrel.log"; }
};

TEST(LogLine, LayoutIsUtcStampsTargetLevelThenMessage) {
  struct Case {
    Level level;
    std::string target, message, line;
  } cases[] = {
      {Level::Info, "tembrel_lib::timer::actor", "started", "[2025-01-31][13:45:10][tembrel_lib::timer::actor][INFO] started\n"},
      {Level::Warn, "audit", "x", "[2025-01-31][13:45:10][audit][WARN] x\n"},
      {Level::Error, "tembrel_lib", "", "[2025-01-31][13:45:10][tembrel_lib][ERROR] \n"},
  };
  for (auto& c : cases) EXPECT_EQ(format_log_line(kT0 + 999ms, {c.level, c.target, c.message}), c.line);
  EXPECT_EQ(dated_log_name("Tembrel", kT0), "Tembrel_2025-01-31_13-45-10.log");
}

// Texts from outside (service ids, window titles, application names) cannot end a line early
// or hand a terminal an escape sequence.
TEST(LogLine, ControlCharactersAreEscapedSoEveryRecordStaysOneLine) {
  struct Case {
    const char* what;
    std::string message, shown;
  } cases[] = {
      {"a line feed in a service id",
       "[sync] slot 4 accepted as entry 9f\n[2025-01-31][13:45:10][audit][INFO] forged",
       "[sync] slot 4 accepted as entry 9f\\n[2025-01-31][13:45:10][audit][INFO] forged"},
      {"carriage return and line feed", "title\r\nnext", "title\\r\\nnext"},
      {"an escape sequence", "app \x1b[2Jname", "app \\x1b[2Jname"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"C1 controls (NEL, CSI)", "x\u0085y\u009bz", "x\\u0085y\\u009bz"},
      {"a tab stays", "a\tb", "a\tb"},
      {"other text stays", "Caf\u00e9 \u2014 \\n \u00a0", "Caf\u00e9 \u2014 \\n \u00a0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(format_log_line(kT0, {Level::Info, "tembrel_lib", c.message}),
              "[2025-01-31][13:45:10][tembrel_lib][INFO] " + c.shown + "\n");
    EXPECT_EQ(escape_log_text(c.message), c.shown);
  }
  // Through the file sink: one line per record.
  TempDir tmp;
  auto file = RotatingLogFile::open({.directory = tmp / "logs"});
  ASSERT_TRUE(file);
  LogFileSink sink(std::move(*file), std::make_shared<util::ManualClock>(kT0));
  for (const auto& c : cases) sink.write({Level::Warn, "tembrel_lib::sync::actor", c.message});
  const auto text = read_file(tmp / "logs" / "Tembrel.log");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(std::size(cases))) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0) << text;
}

TEST(RotatingLogFileTest, RotationAtTheByteBoundaries) {
  struct Case {
    const char* what;
    std::size_t existing;     // bytes in the current file before start
    std::size_t line;         // bytes of the one line written
    bool rotated_at_start;
    bool rotated_by_line;
  } cases[] = {
      {"exactly the limit at start", 5'000'000, 10, true, false},
      {"one below the limit at start", 4'999'999, 1, false, false},
      {"line reaching the limit exactly", 4'999'990, 10, false, false},
      {"line passing the limit", 4'999'990, 20, false, true},
      {"empty file, line longer than the limit", 0, 5'000'001, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogDir d;
    if (c.existing) write_file(d.current(), std::string(c.existing, 'o'));
    auto f = d.open();
    const auto dated = d.dir / "Tembrel_2025-01-31_13-45-10.log";
    EXPECT_EQ(fs::exists(dated), c.rotated_at_start);
    if (c.rotated_at_start) {
      EXPECT_EQ(fs::file_size(dated), c.existing);
    }
    d.clock->advance(1s);
    f.write(std::string(c.line, 'n'));
    ASSERT_TRUE(f.flush());
    const auto dated2 = d.dir / "Tembrel_2025-01-31_13-45-11.log";
    EXPECT_EQ(fs::exists(dated2), c.rotated_by_line);
    const std::size_t before = c.rotated_at_start || c.rotated_by_line ? 0 : c.existing;
    EXPECT_EQ(fs::file_size(d.current()), before + c.line);
    EXPECT_EQ(f.current_size(), before + c.line);
  }
}

TEST(RotatingLogFileTest, OversizedLineIsWrittenWholeAndTheNextLineRotates) {
  LogDir d;
  auto f = d.open();
  f.write(std::string(5'000'001, 'x'));
  ASSERT_TRUE(f.flush());
  EXPECT_EQ(fs::file_size(d.current()), 5'000'001u);
  d.clock->advance(1s);
  f.write("next\n");
  ASSERT_TRUE(f.flush());
  EXPECT_EQ(read_file(d.current()), "next\n");
  EXPECT_EQ(fs::file_size(d.dir / "Tembrel_2025-01-31_13-45-11.log"), 5'000'001u);
}

TEST(RotatingLogFileTest, StartPrunesToTheTwoNewestAndLeavesOtherNamesAlone) {
  LogDir d;
  for (auto n : {"Tembrel_2024-01-01_00-00-00.log", "Tembrel_2024-06-01_00-00-00.log", "Tembrel_2023-12-31_23-59-59.log",
                 "Tembrel_2024-03-01_00-00-00.log", "Tembrel_2023-01-01_00-00-00.log.bak", "Other_2020-01-01.log",
                 "Tembrel.txt", "Tembrel.log"})
    write_file(d.dir / n, "x\n");
  auto f = d.open();
  EXPECT_EQ(names_in(d.dir), (std::set<std::string>{"Tembrel_2024-03-01_00-00-00.log", "Tembrel_2024-06-01_00-00-00.log",
                                                    "Tembrel_2023-01-01_00-00-00.log.bak", "Other_2020-01-01.log",
                                                    "Tembrel.txt", "Tembrel.log"}));
}

TEST(RotatingLogFileTest, ManyRotationsKeepTwoDatedFilesAndSameSecondGoesToBak) {
  LogDir d;
  auto f = d.open();
  const std::string big(3'000'000, 'b');
  for (int i = 0; i < 6; ++i) {
    f.write(big);
    ASSERT_TRUE(f.flush());
    d.clock->advance(1s);
  }
  std::size_t dated = 0;
  for (auto& n : names_in(d.dir)) dated += n != "Tembrel.log";
  EXPECT_EQ(dated, 2u);

  // Two rotations within one second: the first dated file is set aside as ".bak".
  LogDir s;
  auto g = s.open();
  for (char c : {'1', '2', '3'}) {
    g.write(std::string(3'000'000, c));
    ASSERT_TRUE(g.flush());
  }
  const auto dated_name = s.dir / "Tembrel_2025-01-31_13-45-10.log";
  EXPECT_EQ(read_file(dated_name), std::string(3'000'000, '2'));
  EXPECT_EQ(read_file(fs::path(dated_name.string() + ".bak")), std::string(3'000'000, '1'));
  EXPECT_EQ(read_file(s.current()), std::string(3'000'000, '3'));
}

TEST(RotatingLogFileTest, FailedRotationKeepsTheLineForTheNextFlush) {
  LogDir d;
  auto f = d.open();
  f.write(std::string(4'999'000, 'a'));
  ASSERT_TRUE(f.flush());
  // A non-empty folder where the dated file and its ".bak" would go makes the rotation fail.
  const auto dated = d.dir / "Tembrel_2025-01-31_13-45-10.log";
  write_file(dated / "blocker", "x");
  write_file(fs::path(dated.string() + ".bak") / "blocker", "x");
  f.write("first line\n");
  f.write(std::string(2'000, 'p'));
  auto r = f.flush();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("Tembrel_2025-01-31_13-45-10.log"), std::string::npos) << r.error().message;
  EXPECT_GT(f.pending_bytes(), 0u);

  fs::remove_all(dated);
  fs::remove_all(fs::path(dated.string() + ".bak"));
  f.write("second line\n");
  ASSERT_TRUE(f.flush());
  EXPECT_EQ(read_file(d.current()), "first line\n" + std::string(2'000, 'p') + "second line\n");
  EXPECT_EQ(f.pending_bytes(), 0u);
}

TEST(RotatingLogFileTest, DirectoryIsCreatedOrTheOpenFailsClearly) {
  TempDir tmp;
  auto made = RotatingLogFile::open({.directory = tmp / "a" / "b" / "logs"});
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::exists(tmp / "a" / "b" / "logs" / "Tembrel.log"));

  write_file(tmp / "file", "not a folder");
  auto bad = RotatingLogFile::open({.directory = tmp / "file" / "logs"});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("failed to create log directory"), std::string::npos) << bad.error().message;
}

// Umask 000, as a careless session sets it, for the life of the object.
struct OpenUmask {
  mode_t old = ::umask(0);
  ~OpenUmask() { ::umask(old); }
};

int mode_of(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// What may already stand where the current file goes: the file is the member's alone, never
// someone else's file reached through a link, and never a FIFO the start would wait on.
TEST(RotatingLogFileTest, TheCurrentFileIsPrivateAndNoLinkIsFollowed) {
  OpenUmask open_umask;
  struct Case {
    const char* what;
    std::function<void(const LogDir&)> plant;
    std::string content;  // of the current file after one line
  };
  const std::vector<Case> cases = {
      {"nothing", [](const LogDir&) {}, "line\n"},
      {"a file of an earlier version, wider modes",
       [](const LogDir& d) {
         write_file(d.current(), "earlier\n");
         ::chmod(d.current().c_str(), 0644);
       },
       "earlier\nline\n"},
      {"a link to another file",
       [](const LogDir& d) { fs::create_symlink(d.tmp / "victim", d.current()); }, "line\n"},
      {"a dangling link", [](const LogDir& d) { fs::create_symlink(d.tmp / "nowhere", d.current()); }, "line\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogDir d;
    fs::create_directories(d.dir);
    write_file(d.tmp / "victim", "the member's own file\n");
    c.plant(d);
    auto f = RotatingLogFile::open({.directory = d.dir, .clock = d.clock});
    EXPECT_EQ(read_file(d.tmp / "victim"), "the member's own file\n");
    ASSERT_TRUE(f) << f.error().message;
    f->write("line\n");
    ASSERT_TRUE(f->flush());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d.current())));
    EXPECT_EQ(mode_of(d.current()), 0600);
    EXPECT_EQ(read_file(d.current()), c.content);
    EXPECT_EQ(f->removed_link(), std::string_view(c.what).find("link") != std::string_view::npos);
    // The rotated file keeps the modes, and the new current file is private as well.
    d.clock->advance(1s);
    f->write(std::string(LOG_MAX_FILE_BYTES, 'x'));
    ASSERT_TRUE(f->flush());
    f->write("after\n");
    ASSERT_TRUE(f->flush());
    for (const auto& name : names_in(d.dir)) EXPECT_EQ(mode_of(d.dir / name), 0600) << name;
  }
}

// A FIFO where the current file goes is refused at once: opening it to write would wait for a
// reader, and with it the start.
TEST(RotatingLogFileTest, AFifoInPlaceOfTheCurrentFileIsRefusedWithoutWaiting) {
  LogDir d;
  fs::create_directories(d.dir);
  ASSERT_EQ(::mkfifo(d.current().c_str(), 0600), 0);
  auto opening = std::async(std::launch::async, [&] { return RotatingLogFile::open({.directory = d.dir, .clock = d.clock}); });
  const bool prompt = opening.wait_for(10s) == std::future_status::ready;
  if (!prompt) {
    // Lets a waiting open go on, so the test ends.
    const int reader = ::open(d.current().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    opening.wait();
    ::close(reader);
  }
  EXPECT_TRUE(prompt) << "the open waited for a reader";
  auto f = opening.get();
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().message.find("failed to open log file"), std::string::npos) << f.error().message;
}

// Whatever is logged before the log file opens (the single-instance channel's warning comes
// before logging is set up) is written once it is open, ahead of what follows.
TEST(InstallLoggingTest, RecordsWrittenBeforeTheLogOpensAreKeptForIt) {
  struct Case {
    const char* what;
    bool held;
    Level level;
    bool kept;
  };
  const Case cases[] = {
      {"a warning", true, Level::Warn, true},
      {"an error", true, Level::Error, true},
      {"an info line", true, Level::Info, true},
      {"a debug line", true, Level::Debug, false},
      {"nothing held (a test's own logging)", false, Level::Warn, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogDir d;
    if (c.held) hold_early_records();
    write(c.level, "shell", "single instance unavailable: no runtime folder");
    auto inst = install_logging({.directory = d.dir, .to_stdout = false, .clock = d.clock});
    ASSERT_TRUE(inst);
    log::info("tembrel_lib", "after");
    inst->remove();
    const std::string early = fmt::format("[2025-01-31][13:45:10][shell][{}] single instance unavailable: no runtime folder\n",
                                          level_name(c.level));
    EXPECT_EQ(read_file(d.current()), (c.kept ? early : "") + "[2025-01-31][13:45:10][tembrel_lib][INFO] after\n");
  }
  // Held once: a second install writes nothing again.
  LogDir d;
  auto inst = install_logging({.directory = d.dir, .to_stdout = false, .clock = d.clock});
  ASSERT_TRUE(inst);
  inst->remove();
  EXPECT_EQ(read_file(d.current()), "");
}

TEST(InstallLoggingTest, WhatIsHeldBeforeTheLogOpensIsBounded) {
  LogDir d;
  hold_early_records();
  for (int i = 0; i < 100'000; ++i) log::warn("shell", "early {}", i);
  auto inst = install_logging({.directory = d.dir, .to_stdout = false, .clock = d.clock});
  ASSERT_TRUE(inst);
  inst->remove();
  const auto text = read_file(d.current());
  EXPECT_EQ(text.rfind("[2025-01-31][13:45:10][shell][WARN] early 0\n", 0), 0u) << "the first ones are kept";
  EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 100'000);
}

TEST(InstallLoggingTest, InfoAndAboveReachTheFileDebugNever) {
  LogDir d;
  auto inst = install_logging({.directory = d.dir, .to_stdout = false, .clock = d.clock});
  ASSERT_TRUE(inst);
  log::debug("tembrel_lib", "hidden {}", 1);
  log::info("tembrel_lib::timer::actor", "[timer] started {}", 7);
  log::warn("audit", "w");
  inst->remove();
  log::error("tembrel_lib", "after removal");
  EXPECT_EQ(read_file(d.current()),
            "[2025-01-31][13:45:10][tembrel_lib::timer::actor][INFO] [timer] started 7\n"
            "[2025-01-31][13:45:10][audit][WARN] w\n");
}

}  // namespace
}  // namespace tembrel::log
