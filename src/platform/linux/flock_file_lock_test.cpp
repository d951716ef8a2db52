#include "platform/linux/flock_file_lock.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tembrel::platform {
namespace {

namespace fs = std::filesystem;

// A separate process (its own open file description) tries the lock.
bool another_process_finds_it_held(const fs::path& path) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    auto r = make_flock_file_locker()->lock_exclusive(path);
    ::_exit(!r && r.error().kind == FileLockError::Kind::Held ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FlockFileLock, SecondLockOfAHeldFileIsHeldAndFreedOnRelease) {
  testing::TempDir dir;
  auto locker = make_flock_file_locker();
  const auto path = dir / "tembrel.lock";

  auto first = locker->lock_exclusive(path);
  ASSERT_TRUE(first.has_value());
  auto second = locker->lock_exclusive(path);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, FileLockError::Kind::Held);

  first->reset();
  EXPECT_TRUE(locker->lock_exclusive(path).has_value());
}

TEST(FlockFileLock, AnotherProcessSeesTheLockHeld) {
  testing::TempDir dir;
  const auto path = dir / "tembrel.lock";
  auto held = make_flock_file_locker()->lock_exclusive(path);
  ASSERT_TRUE(held.has_value());

  EXPECT_TRUE(another_process_finds_it_held(path));
}

// Deleting the lock file does not free the store: the next copy still finds it held.
TEST(FlockFileLock, ADeletedLockFileStillExcludesAnotherProcess) {
  testing::TempDir dir;
  const auto path = dir / "tembrel.lock";
  auto held = make_flock_file_locker()->lock_exclusive(path);
  ASSERT_TRUE(held.has_value());
  fs::remove(path);

  EXPECT_TRUE(another_process_finds_it_held(path));

  held->reset();
  EXPECT_TRUE(make_flock_file_locker()->lock_exclusive(path).has_value());
}

TEST(FlockFileLock, ExistingContentIsKeptAndTheFileIsCreatedWhenMissing) {
  testing::TempDir dir;
  const auto path = dir / "tembrel.lock";
  {
    auto fresh = make_flock_file_locker()->lock_exclusive(path);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
  }
  testing::write_file(path, "keep");
  auto again = make_flock_file_locker()->lock_exclusive(path);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(testing::read_file(path), "keep");
}

TEST(FlockFileLock, DescriptorIsCloseOnExec) {
  testing::TempDir dir;
  const auto path = dir / "tembrel.lock";
  auto held = make_flock_file_locker()->lock_exclusive(path);
  ASSERT_TRUE(held.has_value());

  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = fs::read_symlink(entry.path(), ec);
    if (ec || target != path) continue;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ++found;
  }
  EXPECT_EQ(found, 1);
}

TEST(FlockFileLock, OpenFailureCarriesTheSystemText) {
  testing::TempDir dir;
  auto r = make_flock_file_locker()->lock_exclusive(dir / "missing" / "tembrel.lock");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, FileLockError::Kind::Io);
  EXPECT_EQ(r.error().code, ENOENT);
  EXPECT_EQ(r.error().system_text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tembrel::platform
