#include "app_tracker/os_sampler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/support/temp_dir.hpp"
#include "util/log.hpp"

namespace tembrel::app_tracker {
namespace {

constexpr std::string_view kOsSamplerTarget = "tembrel_lib::app_tracker::os_sampler";

struct Choice {
  std::string mode;  // "in-process", "helper" or "" (nothing started)
  std::string helper_path;
};

// An environment whose workers only record which one ran.
class SamplerChoiceTest : public ::testing::Test {
 protected:
  SamplerEnvironment env(std::optional<std::string> var) {
    SamplerEnvironment e;
    e.helper_variable = [var] { return var; };
    e.executable_path = [this]() -> std::expected<std::string, std::string> { return (dir_ / "Tembrel").string(); };
    e.start_thread = [](std::function<void()> body) -> std::expected<util::runtime::NamedThread, std::string> {
      body();
      return {};
    };
    e.in_process_worker = [this](std::shared_ptr<SampleQueue>) { choice_ = {"in-process", ""}; };
    e.helper_worker = [this](std::shared_ptr<SampleQueue>, std::string path) { choice_ = {"helper", path}; };
    return e;
  }
  tembrel::testing::TempDir dir_;
  Choice choice_;
  log::LogCapture logs_;
};

TEST_F(SamplerChoiceTest, OnlyExactlyOneSelectsTheHelper) {
  tembrel::testing::write_file(dir_ / "tembrel-helper", "#!/bin/sh\n");
  for (std::optional<std::string> v : {std::optional<std::string>{}, std::optional<std::string>{""},
                                       std::optional<std::string>{"0"}, std::optional<std::string>{"true"},
                                       std::optional<std::string>{"1 "}, std::optional<std::string>{" 1"},
                                       std::optional<std::string>{"01"}}) {
    choice_ = {};
    EXPECT_TRUE(start_os_sampler(env(v)));
    EXPECT_EQ(choice_.mode, "in-process") << v.value_or("(unset)");
  }
  EXPECT_TRUE(logs_.messages(kOsSamplerTarget).empty());

  EXPECT_TRUE(start_os_sampler(env("1")));
  EXPECT_EQ(choice_.mode, "helper");
  EXPECT_EQ(choice_.helper_path, (dir_ / "tembrel-helper").string());
  EXPECT_EQ(logs_.messages(kOsSamplerTarget),
            std::vector<std::string>{"[app_tracker] sampling out of process: " + (dir_ / "tembrel-helper").string()});
}

TEST_F(SamplerChoiceTest, MissingHelperFallsBackInProcessWithTheLookedForPath) {
  EXPECT_TRUE(start_os_sampler(env("1")));
  EXPECT_EQ(choice_.mode, "in-process");
  EXPECT_TRUE(logs_.contains("[app_tracker] helper requested but not found (" + (dir_ / "tembrel-helper").string() +
                             ") \u2014 sampling in process"));
  // A folder of that name counts as present.
  std::filesystem::create_directory(dir_ / "tembrel-helper");
  EXPECT_TRUE(start_os_sampler(env("1")));
  EXPECT_EQ(choice_.mode, "helper");
  // No executable path: the warning names nothing.
  auto e = env("1");
  e.executable_path = []() -> std::expected<std::string, std::string> { return std::unexpected("gone"); };
  logs_.clear();
  EXPECT_TRUE(start_os_sampler(e));
  EXPECT_TRUE(logs_.contains("[app_tracker] helper requested but not found () \u2014 sampling in process"));
}

TEST_F(SamplerChoiceTest, ThreadThatCannotStartLeavesNoSampler) {
  auto e = env(std::nullopt);
  e.start_thread = [](std::function<void()>) -> std::expected<util::runtime::NamedThread, std::string> {
    return std::unexpected("Resource temporarily unavailable");
  };
  EXPECT_FALSE(start_os_sampler(e));
  EXPECT_EQ(logs_.messages(kOsSamplerTarget), std::vector<std::string>{"[app_tracker] failed to spawn os-sampler thread: "
                                                               "Resource temporarily unavailable"});
  EXPECT_EQ(choice_.mode, "");
}

TEST(SamplerWorker, AnswersEachRequestDropsAbandonedOnesAndEndsWithTheSender) {
  auto q = std::make_shared<SampleQueue>();
  int samples = 0;
  std::thread worker([&] {
    run_sampler_worker(*q, [&] {
      ++samples;
      if (samples == 2) throw std::runtime_error("fault");
      return std::optional<WindowSample>(WindowSample{"App", std::to_string(samples), std::nullopt});
    });
    q->close_receiving();
  });
  {
    SampleSender sender(q);
    auto ask = [&] {
      auto r = std::make_shared<SampleRequest>();
      EXPECT_TRUE(sender.try_send(r));
      std::optional<WindowSample> out;
      EXPECT_EQ(r->wait_for(std::chrono::seconds{5}, out), SampleRequest::Wait::Answered);
      return out;
    };
    EXPECT_EQ(ask()->window_title, "1");
    EXPECT_FALSE(ask());  // the fault: no sample, the worker goes on
    EXPECT_EQ(ask()->window_title, "3");
  }
  worker.join();  // the sender went: the worker ended
  EXPECT_EQ(q->try_send(std::make_shared<SampleRequest>()).error(), QueueSendError::Closed);

  // An abandoned request refuses a late answer.
  SampleRequest late;
  std::optional<WindowSample> out;
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds{1}, out), SampleRequest::Wait::TimedOut);
  EXPECT_FALSE(late.put(WindowSample{}));
}

// A sender that owns its worker's thread ends it when it goes, and when it is replaced.
TEST(SamplerWorker, ASenderThatOwnsItsWorkerWaitsForItToEnd) {
  struct Worker {
    std::shared_ptr<SampleQueue> queue = std::make_shared<SampleQueue>();
    std::atomic<bool> ended{false};
    util::runtime::NamedThread start() {
      return util::runtime::NamedThread("os-sampler", [this] {
        run_sampler_worker(*queue, [] { return std::optional<WindowSample>(WindowSample{"App", "t", std::nullopt}); });
        queue->close_receiving();
        ended = true;
      });
    }
  };
  Worker first, second;
  {
    SampleSender sender(first.queue, first.start());
    auto r = std::make_shared<SampleRequest>();
    ASSERT_TRUE(sender.try_send(r));
    std::optional<WindowSample> out;
    EXPECT_EQ(r->wait_for(std::chrono::seconds{5}, out), SampleRequest::Wait::Answered);
    sender = SampleSender(second.queue, second.start());
    EXPECT_TRUE(first.ended);
    EXPECT_FALSE(second.ended);
  }
  EXPECT_TRUE(second.ended);
}

}  // namespace
}  // namespace tembrel::app_tracker
