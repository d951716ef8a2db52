#include "app/data_store_lock.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/testing/app_fixture.hpp"
#include "app/watchdog.hpp"
#include "platform/fake/fake_file_lock.hpp"
#include "util/log.hpp"

namespace tembrel::app {
namespace {

namespace fs = std::filesystem;

TEST(DataStoreLock, CreatesTheDirectoryAndAnEmptyLockFile) {
  tembrel::testing::TempDir dir;
  const auto data = dir / "a" / "b" / "io.tembrel.app";
  auto locker = platform::make_flock_file_locker();
  auto lock = acquire_data_store_lock(data, *locker);
  ASSERT_TRUE(lock.has_value()) << lock.error().text();
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_EQ(fs::file_size(data / "tembrel.lock"), 0u);

  auto second = acquire_data_store_lock(data, *locker);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, DataStoreLockError::Kind::Held);
  EXPECT_EQ(second.error().text(), "another instance is already using this data store");
}

TEST(DataStoreLock, ADirectoryThatCannotBeCreatedIsAnOpenError) {
  tembrel::testing::TempDir dir;
  tembrel::testing::write_file(dir / "io.tembrel.app", "a file where the folder should be");
  auto locker = platform::make_flock_file_locker();
  auto lock = acquire_data_store_lock(dir / "io.tembrel.app", *locker);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, DataStoreLockError::Kind::Open);
  const auto text = lock.error().text();
  EXPECT_TRUE(text == "failed to open data-store lock file: Not a directory (os error 20)" ||
              text == "failed to open data-store lock file: File exists (os error 17)")
      << text;
}

TEST(DataStoreLock, LockCallFailureIsAnOpenErrorWithTheSystemText) {
  tembrel::testing::TempDir dir;
  platform::fake::FakeFileLocker locker;
  locker.fail_next({platform::FileLockError::Kind::Io, EACCES});
  auto lock = acquire_data_store_lock(dir.path(), locker);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().text(), "failed to open data-store lock file: Permission denied (os error 13)");
  EXPECT_EQ(locker.requested(), std::vector<fs::path>{dir / "tembrel.lock"});
}

TEST(FatalDialog, MessageLayoutForBothKinds) {
  EXPECT_EQ(fatal_startup_message({StartupFailure::Kind::Database, "migration 3 failed"}),
            "Tembrel could not open its local database.\n\n"
            "Any time already tracked on this computer is still saved.\n\n"
            "Open Tembrel again. If this keeps happening, send the detail below to support \u2014 do not delete "
            "anything, the tracked time is in that file.\n\n"
            "Detail: migration 3 failed");
  EXPECT_EQ(fatal_startup_message({StartupFailure::Kind::DataStore, "x"}),
            "Tembrel could not get exclusive access to its local data on this computer, so it stopped instead of "
            "risking two copies writing at once.\n\n"
            "Any time already tracked on this computer is still saved.\n\n"
            "Close any other copy of Tembrel and open it again. If this keeps happening, restart the computer and "
            "send the detail below to support.\n\n"
            "Detail: x");
}

TEST(FatalDialog, ShownThenExitOne) {
  testing::AppFixture f;
  std::vector<int> exits;
  show_fatal_startup_dialog(f.app(), {StartupFailure::Kind::DataStore, "d"}, [&](int c) { exits.push_back(c); });
  ASSERT_EQ(f.backend().dialogs_shown().size(), 1u);
  EXPECT_EQ(f.backend().dialogs_shown()[0].first, "Tembrel can't start");
  EXPECT_TRUE(f.backend().dialogs_shown()[0].second.ends_with("\n\nDetail: d"));
  EXPECT_EQ(exits, std::vector<int>{1});
}

TEST(ListenerWatchdog, ReportsOnceAtTheFirstCheckAfterTheEnd) {
  testing::AppFixture f;
  bool finished = false;
  ListenerWatchdog dog([&] { return finished; });
  log::LogCapture logs;
  finished = true;                  // ended 5 s after start, before any check
  EXPECT_FALSE(dog.on_tick(f.app()));  // tick at 0 s: taken without a check
  EXPECT_TRUE(f.backend().emitted().empty());
  EXPECT_TRUE(dog.on_tick(f.app()));   // 60 s
  EXPECT_TRUE(dog.on_tick(f.app()));
  ASSERT_EQ(f.backend().emitted().size(), 1u);
  EXPECT_EQ(f.backend().emitted()[0].event, "listener-died");
  EXPECT_TRUE(f.backend().emitted()[0].payload.is_null());
  EXPECT_EQ(logs.messages("tembrel_lib"),
            std::vector<std::string>{"[tracker] activity-listener thread has exited unexpectedly"});
}

TEST(ListenerWatchdog, ARunningListenerIsNeverReported) {
  testing::AppFixture f;
  ListenerWatchdog dog([] { return false; });
  log::LogCapture logs;
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(dog.on_tick(f.app()));
  EXPECT_TRUE(f.backend().emitted().empty());
  EXPECT_TRUE(logs.messages().empty());
}

TEST(ListenerWatchdog, APanickingBodyCountsAsFinished) {
  testing::AppFixture f;
  auto thread = std::make_shared<util::runtime::NamedThread>("activity-listener",
                                                              [] { throw std::runtime_error("device gone"); });
  thread->join();
  ListenerWatchdog dog([thread] { return thread->finished(); });
  EXPECT_FALSE(dog.on_tick(f.app()));
  EXPECT_TRUE(dog.on_tick(f.app()));
}

}  // namespace
}  // namespace tembrel::app
