#include "shell/builder.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/headless/headless_shell.hpp"
#include "support/temp_dir.hpp"

namespace tembrel::shell {
namespace {

class RecordingPlugin final : public Plugin {
 public:
  RecordingPlugin(std::string name, std::vector<std::string>* log, ShellResult<PluginStart> result = PluginStart::Continue)
      : name_(std::move(name)), log_(log), result_(std::move(result)) {}
  std::string_view name() const override { return name_; }
  ShellResult<PluginStart> start(const AppHandle&) override {
    log_->push_back(name_);
    return result_;
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  ShellResult<PluginStart> result_;
};

struct Built {
  headless::HeadlessBackend* backend;
  std::expected<App, ShellError> app;
};

Built build(AppBuilder& b, AppContext ctx = headless::test_context()) {
  auto backend = std::make_unique<headless::HeadlessBackend>();
  auto* raw = backend.get();
  return {raw, b.build(std::move(ctx), std::move(backend))};
}

TEST(AppBuilder, StartsPluginsInOrderThenRunsSetupOnce) {
  std::vector<std::string> log;
  AppBuilder b;
  b.plugin(std::make_unique<RecordingPlugin>("autostart", &log))
      .plugin(std::make_unique<RecordingPlugin>("single-instance", &log))
      .plugin(std::make_unique<RecordingPlugin>("log", &log))
      .setup([&](const AppHandle& app) -> std::expected<void, std::string> {
        log.push_back("setup");
        app.exit(0);
        return {};
      });
  auto built = build(b);
  ASSERT_TRUE(built.app);
  auto code = built.app->run();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"autostart", "single-instance", "log", "setup"}));
}

TEST(AppBuilder, APluginThatEndsTheStartSkipsTheRest) {
  std::vector<std::string> log;
  AppBuilder b;
  b.plugin(std::make_unique<RecordingPlugin>("autostart", &log))
      .plugin(std::make_unique<RecordingPlugin>("single-instance", &log, PluginStart::EndProcess))
      .plugin(std::make_unique<RecordingPlugin>("log", &log))
      .setup([&](const AppHandle&) -> std::expected<void, std::string> {
        log.push_back("setup");
        return {};
      });
  AppContext ctx = headless::test_context();
  ctx.windows = {WindowOptions{.label = "main", .visible = false}};
  auto built = build(b, ctx);
  ASSERT_TRUE(built.app);
  EXPECT_EQ(built.app->run(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"autostart", "single-instance"}));
  EXPECT_FALSE(built.backend->window("main"));  // no window of its own either
}

TEST(AppBuilder, FailuresOfBuildAndSetupAreReported) {
  std::vector<std::string> log;
  {
    AppBuilder b;
    b.plugin(std::make_unique<RecordingPlugin>("log", &log, shell_error("cannot open Tembrel.log")));
    auto built = build(b);
    ASSERT_FALSE(built.app);
    EXPECT_EQ(built.app.error().message, "plug-in log failed to start: cannot open Tembrel.log");
  }
  {
    AppBuilder b;
    b.setup([](const AppHandle&) -> std::expected<void, std::string> { return std::unexpected("no data directory"); });
    auto built = build(b);
    ASSERT_TRUE(built.app);
    auto code = built.app->run();
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().message, "Failed to setup app: no data directory");
    EXPECT_EQ(built.backend->exit_code(), 101);
  }
}

TEST(AppBuilder, ConfiguredWindowsExistBeforeSetup) {
  AppBuilder b;
  bool saw_main = false;
  b.setup([&](const AppHandle& app) -> std::expected<void, std::string> {
    saw_main = app.get_window("main").has_value() && app.get_window("main")->is_visible() == false;
    app.exit(0);
    return {};
  });
  AppContext ctx = headless::test_context();
  ctx.windows = {WindowOptions{.label = "main", .visible = false}};
  auto built = build(b, ctx);
  ASSERT_TRUE(built.app);
  EXPECT_EQ(built.app->run(), 0);
  EXPECT_TRUE(saw_main);
}

TEST(AppBuilder, ExitFromAnotherThreadEndsTheLoop) {
  AppBuilder b;
  std::thread other;
  b.setup([&other](const AppHandle& app) -> std::expected<void, std::string> {
    other = std::thread([app] { app.exit(7); });
    return {};
  });
  auto built = build(b);
  ASSERT_TRUE(built.app);
  EXPECT_EQ(built.app->run(), 7);
  other.join();
}

}  // namespace
}  // namespace tembrel::shell

namespace tembrel::shell {
namespace {

TEST(SingleInstancePlugin, TheSecondBuildEndsAndTheFirstIsToldOnItsMainThread) {
  testing::TempDir runtime;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> seen;
  auto handler = [&](const AppHandle& app, const std::vector<std::string>& args, const std::string&) {
    EXPECT_TRUE(app.is_main_thread());
    std::lock_guard l(mu);
    seen.push_back(args);
    cv.notify_all();
  };
  AppBuilder first_builder;
  first_builder.plugin(plugins::single_instance(handler, {"Tembrel"}, runtime.path().string()));
  auto first = build(first_builder);
  ASSERT_TRUE(first.app);

  std::vector<std::string> log;
  AppBuilder second_builder;
  second_builder.plugin(plugins::single_instance({}, {"Tembrel", "--again"}, runtime.path().string()))
      .plugin(std::make_unique<RecordingPlugin>("log", &log))
      .setup([&](const AppHandle&) -> std::expected<void, std::string> {
        log.push_back("setup");
        return {};
      });
  auto second = build(second_builder);
  ASSERT_TRUE(second.app);
  EXPECT_EQ(second.app->run(), 0);
  EXPECT_TRUE(log.empty());  // no log file, no setup in the second process

  std::unique_lock l(mu);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return !seen.empty(); }));
  EXPECT_EQ(seen[0], (std::vector<std::string>{"Tembrel", "--again"}));
}

// A second start decides before it starts a window system of its own (the toolkit, its
// accessibility bridge and the web engine are what take long on a busy desktop), and one that comes
// while the first instance is itself still starting reaches it once that is built.
TEST(SingleInstancePlugin, TheSecondStartEndsBeforeItsWindowSystemAndReachesAFirstStillStarting) {
  testing::TempDir runtime;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  auto note = [&](std::string event) {
    std::lock_guard l(mu);
    events.push_back(std::move(event));
    cv.notify_all();
  };
  // The hand-over's answer goes out just before the first instance passes the call on.
  auto handler = [&](const AppHandle&, const std::vector<std::string>& args, const std::string&) {
    note("first told: " + args.back());
  };
  auto window_system = [&](std::string who) {
    return [&note, who]() -> std::expected<std::unique_ptr<Backend>, std::string> {
      note(who + " window system");
      return std::make_unique<headless::HeadlessBackend>();
    };
  };
  auto second_start = [&] {
    AppBuilder b;
    b.plugin(plugins::single_instance({}, {"Tembrel", "--again"}, runtime.path().string()))
        .setup([&](const AppHandle& app) -> std::expected<void, std::string> {
          note("second setup");
          app.exit(0);
          return {};
        });
    auto second = b.build(headless::test_context(), window_system("second"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->run(), 0);
    note("second ended");
  };
  AppBuilder first_builder;
  first_builder.plugin(plugins::single_instance(handler, {"Tembrel"}, runtime.path().string()));
  auto first = first_builder.build(headless::test_context(), [&]() -> std::expected<std::unique_ptr<Backend>, std::string> {
    second_start();  // while the first's window system starts
    return window_system("first")();
  });
  ASSERT_TRUE(first);
  std::unique_lock l(mu);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return events.size() >= 3; }));
  EXPECT_EQ(events, (std::vector<std::string>{"second ended", "first window system", "first told: --again"}));
}

}  // namespace
}  // namespace tembrel::shell
