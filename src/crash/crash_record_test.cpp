#include "crash/crash_record.hpp"
#include "crash/fatal_signal.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace tembrel::crash {
namespace {

// A record as the handler writes it, of a crash in a library at a module offset of its own, from
// a release older than this one.
constexpr std::string_view kRecord =
    "tembrel-crash-record 1\n"
    "signal 11\n"
    "code 1\n"
    "address 0x18\n"
    "thread Tembrel\n"
    "version 1.0.35\n"
    "frame 0x7f0000192f79\n"
    "frame 0x55550000a123\n"
    "frame 0x1234\n"
    "module 7f0000100000-7f0000200000 r-xp 00010000 fe:00 42 /usr/lib/x86_64-linux-gnu/libjavascriptcoregtk-4.1.so.0.9.11\n"
    "module 555500008000-55550000c000 r-xp 00001000 fe:00 43 /home/member/Tembrel 1.0/Tembrel (deleted)\n"
    "end\n";

TEST(CrashRecordTest, ARecordBecomesAFatalEventOfTheCrashedRelease) {
  auto record = read_crash_record(kRecord);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->signal, SIGSEGV);
  ASSERT_EQ(record->frames.size(), 3u);
  ASSERT_EQ(record->modules.size(), 2u);
  EXPECT_EQ(record->modules[0], "/usr/lib/x86_64-linux-gnu/libjavascriptcoregtk-4.1.so.0.9.11");
  EXPECT_EQ(record->modules[1], "/home/member/Tembrel 1.0/Tembrel (deleted)");
  EXPECT_EQ(record->frames[0].module, 0u);
  EXPECT_EQ(record->frames[0].module_offset, 0xa2f79u);  // within the mapping, plus where it starts in the file
  EXPECT_EQ(record->frames[1].module, 1u);
  EXPECT_EQ(record->frames[1].module_offset, 0x3123u);
  EXPECT_EQ(record->frames[2].module, std::nullopt);

  const auto json = crash_event(*record).to_json();
  EXPECT_EQ(json["level"], "fatal");
  EXPECT_EQ(json["release"], "Tembrel@1.0.35");
  EXPECT_EQ(json["tags"]["thread"], "Tembrel");
  const auto& exception = json["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "SIGSEGV");
  EXPECT_EQ(exception["value"], "Segmentation fault at address 0x18");
  EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"], 11);
  // Oldest first, as the protocol lists frames.
  const auto& frames = exception["stacktrace"]["frames"];
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], (nlohmann::ordered_json{{"instruction_addr", "0x1234"}}));
  EXPECT_EQ(frames[2]["instruction_addr"], "0x7f0000192f79");
  EXPECT_EQ(frames[2]["function"], "libjavascriptcoregtk-4.1.so.0.9.11+0xa2f79");
  // Modules by their file name alone: where the member keeps the program stays on the machine.
  EXPECT_EQ(frames[2]["package"], "libjavascriptcoregtk-4.1.so.0.9.11");
  EXPECT_EQ(frames[1]["package"], "Tembrel (deleted)");
  EXPECT_EQ(frames[1]["function"], "Tembrel (deleted)+0x3123");
  EXPECT_EQ(json.dump().find("/"), std::string::npos) << json.dump();

  // A signal sent to the process names no faulting address.
  auto sent = read_crash_record("tembrel-crash-record 1\nsignal 6\ncode -6\nversion 1.0.36\n");
  ASSERT_TRUE(sent);
  EXPECT_EQ(crash_event(*sent).exceptions[0].value, "Aborted (sent to the process)");
}

// What the handler never writes is no record of its: more frames than it walks, more modules than
// frames, a module line longer than it keeps. A record at those limits is read.
TEST(CrashRecordTest, ARecordBeyondWhatTheHandlerWritesIsRefused) {
  const std::string head = "tembrel-crash-record 1\nsignal 11\ncode 1\nversion 1.0.36\n";
  const auto frames = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "frame 0x1000\n";
    return out;
  };
  const auto modules = [](std::size_t n, std::size_t path_length) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
      out += "module 1000-2000 r-xp 00000000 fe:00 42 /" + std::string(path_length, 'a') + "\n";
    return out;
  };
  // "module " aside, the mapping's line: 34 characters and the path's after its "/".
  const std::size_t longest_path = kMaxModuleLine - 34;
  struct Case {
    const char* what;
    std::string text;
    const char* refusal;  // empty: read
  } cases[] = {
      {"as many frames and modules as the handler writes", head + frames(kMaxRecordFrames) + modules(kMaxRecordFrames, 8), ""},
      {"the longest module line it writes", head + frames(1) + modules(1, longest_path), ""},
      {"one frame more", head + frames(kMaxRecordFrames + 1), "more than 49 frames"},
      {"a module more than frames", head + frames(2) + modules(3, 8), "more modules than frames"},
      {"modules without end", head + frames(1) + modules(5000, 8), "more modules than frames"},
      {"a module line longer", head + frames(1) + modules(1, longest_path + 1), "a module line of 513 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto record = read_crash_record(c.text);
    if (*c.refusal) {
      ASSERT_FALSE(record);
      EXPECT_NE(record.error().find(c.refusal), std::string::npos) << record.error();
    } else {
      EXPECT_TRUE(record) << record.error();
    }
  }
}

}  // namespace
}  // namespace tembrel::crash
