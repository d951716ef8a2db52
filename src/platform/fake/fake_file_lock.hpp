#pragma once
// Scriptable file locker for tests: answers with a queued failure, else locks in memory
// (a second lock of a path that is still held reports Held).
#include <deque>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/file_lock.hpp"

namespace tembrel::platform::fake {

class FakeFileLocker final : public FileLocker {
 public:
  std::expected<std::unique_ptr<LockedFile>, FileLockError> lock_exclusive(
      const std::filesystem::path& path) override;

  // The next call fails with this error.
  void fail_next(FileLockError error);
  std::vector<std::filesystem::path> requested() const;
  bool is_held(const std::filesystem::path& path) const;

 private:
  struct Shared {
    std::mutex mu;
    std::set<std::filesystem::path> held;
    std::deque<FileLockError> failures;
    std::vector<std::filesystem::path> requested;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tembrel::platform::fake
