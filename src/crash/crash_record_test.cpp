#include "crash/crash_record.hpp"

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
    "module 555500008000-55550000c000 r-xp 00001000 fe:00 43 /opt/tembrel/Tembrel (deleted)\n"
    "end\n";

TEST(CrashRecordTest, ARecordBecomesAFatalEventOfTheCrashedRelease) {
  auto record = read_crash_record(kRecord);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->signal, SIGSEGV);
  ASSERT_EQ(record->frames.size(), 3u);
  EXPECT_EQ(record->frames[0].module, "/usr/lib/x86_64-linux-gnu/libjavascriptcoregtk-4.1.so.0.9.11");
  EXPECT_EQ(record->frames[0].module_offset, 0xa2f79u);  // within the mapping, plus where it starts in the file
  EXPECT_EQ(record->frames[1].module, "/opt/tembrel/Tembrel (deleted)");
  EXPECT_EQ(record->frames[1].module_offset, 0x3123u);
  EXPECT_EQ(record->frames[2].module, "");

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

  // A signal sent to the process names no faulting address.
  auto sent = read_crash_record("tembrel-crash-record 1\nsignal 6\ncode -6\nversion 1.0.36\n");
  ASSERT_TRUE(sent);
  EXPECT_EQ(crash_event(*sent).exceptions[0].value, "Aborted (sent to the process)");
}

}  // namespace
}  // namespace tembrel::crash
