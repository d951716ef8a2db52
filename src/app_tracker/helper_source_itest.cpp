#include "app_tracker/helper_source.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/support/temp_dir.hpp"
#include "tests/support/wait_for.hpp"
#include "util/log.hpp"
#include "util/testing/manual_clock.hpp"

namespace tembrel::app_tracker {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using sampling::WindowSample;

int zombie_children() { return platform::unreaped_children(); }

bool process_gone(std::int64_t pid) { return !platform::process_exists(pid); }

class HelperSourceTest : public ::testing::Test {
 protected:
  HelperSourceTest() : clock_(std::make_shared<util::ManualClock>()) {}

  std::string script(const std::string& name, const std::string& body) {
    const auto p = dir_ / name;
    tembrel::testing::write_file(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  HelperSourceOptions options(std::string path, std::chrono::nanoseconds deadline = 2s) {
    HelperSourceOptions o;
    o.helper_path = std::move(path);
    o.clock = clock_;
    o.deadline = deadline;
    o.report_warning = [this](std::string text) { reports_.push_back(std::move(text)); };
    return o;
  }
  std::vector<std::string> helper_lines() { return logs_.messages("tembrel_lib::app_tracker::helper_source"); }

  tembrel::testing::TempDir dir_;
  std::shared_ptr<util::ManualClock> clock_;
  std::vector<std::string> reports_;
  log::LogCapture logs_;
};

constexpr const char* kAnswering =
    "while IFS= read -r line; do printf '%s\\n' '{\"v\":1,\"window\":{\"app\":\"Fake\",\"title\":\"T\"},\"url\":\"a.example\"}'; done\n";

TEST_F(HelperSourceTest, StartsOnFirstRequestAndKeepsAnsweringHelper) {
  HelperSource src(options(script("answering", kAnswering)));
  EXPECT_FALSE(src.running());
  for (int i = 0; i < 3; ++i) {
    auto s = src.sample();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, (WindowSample{"Fake", "T", "a.example"}));
  }
  EXPECT_TRUE(src.running());
  EXPECT_EQ(helper_lines().size(), 1u);  // one start
  EXPECT_TRUE(helper_lines()[0].starts_with("[helper] started pid="));
  EXPECT_FALSE(process_gone(*src.running_pid()));
}

TEST_F(HelperSourceTest, ErrorAnswersAreNeitherFailuresNorSuccesses) {
  HelperSource src(options(script("error", "while IFS= read -r line; do echo '{\"v\":1,\"error\":\"os\"}'; done\n")));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(src.sample());
  EXPECT_TRUE(src.running());
  EXPECT_EQ(src.consecutive_failures(), 0u);
}

TEST_F(HelperSourceTest, SilentHelperCostsTheDeadlineThenOneWarningAndBackOff) {
  HelperSource src(options(script("silent", "exec sleep 100\n"), 300ms));
  std::vector<std::int64_t> pids;
  for (int i = 1; i <= 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(src.sample());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    EXPECT_EQ(src.consecutive_failures(), static_cast<std::uint32_t>(i));
    EXPECT_FALSE(src.running());
  }
  EXPECT_EQ(reports_, std::vector<std::string>{"OS-sampling helper failed 3 times in a row (no answer within the deadline)"});
  EXPECT_TRUE(logs_.contains("[helper] died after 0s (no answer within the deadline)"));
  ASSERT_TRUE(src.retry_not_before());
  EXPECT_EQ(*src.retry_not_before(), clock_->now_mono() + 5s);
  // Until then a request gets nothing at once, and nothing is counted or started.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(src.sample());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 300ms);
  EXPECT_EQ(src.consecutive_failures(), 3u);
  EXPECT_EQ(zombie_children(), 0);
}

TEST_F(HelperSourceTest, MissingProgramIsPacedFiveTenTwentyFortySixty) {
  const auto missing = (dir_ / "no-such-helper").string();
  HelperSource src(options(missing));
  EXPECT_FALSE(src.sample());
  EXPECT_FALSE(src.retry_not_before());  // failures 1 and 2 leave no pause
  EXPECT_FALSE(src.sample());
  EXPECT_FALSE(src.retry_not_before());
  std::vector<std::int64_t> pauses;
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(src.sample());
    pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(*src.retry_not_before() - clock_->now_mono()).count());
    clock_->advance(std::chrono::seconds{pauses.back()});
  }
  EXPECT_EQ(pauses, (std::vector<std::int64_t>{5, 10, 20, 40, 60, 60}));
  EXPECT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0], "OS-sampling helper failed 3 times in a row (cannot start)");
  EXPECT_TRUE(logs_.contains("[helper] cannot start " + missing + ": "));
}

TEST_F(HelperSourceTest, BrokenExchangesKillReapAndCount) {
  struct Case {
    const char* name;
    const char* body;
    const char* reasons;  // either reason fits a helper that is already gone
  };
  const Case cases[] = {
      {"garbage", "while IFS= read -r line; do echo nonsense; done\n", "unusable answer"},
      {"version", "while IFS= read -r line; do echo '{\"v\":2,\"window\":{\"app\":\"a\",\"title\":\"t\"}}'; done\n",
       "unusable answer"},
      {"exits", "exit 3\n", "stdout closed|pipe closed while asking"},
      {"badutf8", "read -r line; printf '\\377\\n'; exec sleep 100\n", "stdout closed"},
  };
  for (const auto& c : cases) {
    logs_.clear();
    HelperSource src(options(script(c.name, c.body)));
    EXPECT_FALSE(src.sample()) << c.name;
    EXPECT_FALSE(src.running()) << c.name;
    EXPECT_EQ(src.consecutive_failures(), 1u) << c.name;
    bool found = false;
    for (const auto& m : helper_lines()) {
      for (std::string_view r : {std::string_view(c.reasons).substr(0, std::string_view(c.reasons).find('|')),
                                 std::string_view(c.reasons).substr(std::string_view(c.reasons).find('|') + 1)}) {
        if (m == "[helper] died after 0s (" + std::string(r) + ")") found = true;
      }
    }
    EXPECT_TRUE(found) << c.name;
  }
  EXPECT_EQ(zombie_children(), 0);
}

TEST_F(HelperSourceTest, HelperThatRanFiveMinutesStartsANewStreak) {
  const auto mode = (dir_ / "mode").string();
  const auto path = script("switch", "while IFS= read -r line; do\n  if [ \"$(cat " + mode +
                                         ")\" = silent ]; then exec sleep 100; fi\n  echo '{\"v\":1,\"error\":\"os\"}'\n"
                                         "done\n");
  // Long enough for a shell and `cat` on a loaded machine: the answering start must not time out.
  HelperSource src(options(path, 1s));
  tembrel::testing::write_file(mode, "silent");
  EXPECT_FALSE(src.sample());
  EXPECT_FALSE(src.sample());
  EXPECT_EQ(src.consecutive_failures(), 2u);
  tembrel::testing::write_file(mode, "error");
  EXPECT_FALSE(src.sample());  // started at once: no pause after two failures
  EXPECT_TRUE(src.running());
  clock_->advance(std::chrono::seconds{301});
  tembrel::testing::write_file(mode, "silent");
  EXPECT_FALSE(src.sample());
  EXPECT_EQ(src.consecutive_failures(), 1u);
  EXPECT_TRUE(reports_.empty());
  EXPECT_TRUE(logs_.contains("[helper] died after 301s (no answer within the deadline)"));
}

TEST_F(HelperSourceTest, DestructionKillsAndReapsTheRunningHelper) {
  std::int64_t pid = 0;
  {
    HelperSource src(options(script("answering", kAnswering)));
    ASSERT_TRUE(src.sample());
    pid = *src.running_pid();
  }
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(zombie_children(), 0);
}

TEST_F(HelperSourceTest, HelperThatEndsByItselfIsReapedWhenItsOutputEnds) {
  // One answer, then it leaves on its own (as the idle rule has it do), before any next request.
  HelperSource src(options(script("leaves", "IFS= read -r line\n"
                                            "printf '%s\\n' '{\"v\":1,\"window\":{\"app\":\"Fake\",\"title\":\"T\"}}'\n"
                                            "exit 0\n")));
  ASSERT_TRUE(src.sample());
  const auto pid = *src.running_pid();
  tembrel::testing::wait_for([&] { return process_gone(pid); }, 5s, 20ms);
  EXPECT_TRUE(process_gone(pid)) << "still a zombie";
  EXPECT_EQ(zombie_children(), 0);
  // Noticed at the next request, as before: one failure, and the one after starts a new helper.
  EXPECT_FALSE(src.sample());
  EXPECT_EQ(src.consecutive_failures(), 1u);
  EXPECT_FALSE(src.running());
  EXPECT_TRUE(src.sample());
  EXPECT_NE(*src.running_pid(), pid);
}

TEST_F(HelperSourceTest, LongAnswerLinesArriveWhole) {
  const std::string title(20000, 'x');
  HelperSource src(options(script("long", "while IFS= read -r line; do printf '%s\\n' '{\"v\":1,\"window\":{\"app\":\"A\","
                                           "\"title\":\"" + title + "\"}}'; done\n")));
  auto s = src.sample();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->window_title, title);
}

}  // namespace
}  // namespace tembrel::app_tracker
