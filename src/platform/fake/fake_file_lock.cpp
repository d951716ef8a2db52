#include "platform/fake/fake_file_lock.hpp"

namespace tembrel::platform::fake {
namespace {

class FakeLockedFile final : public LockedFile {
 public:
  FakeLockedFile(std::function<void()> release) : release_(std::move(release)) {}
  ~FakeLockedFile() override { release_(); }

 private:
  std::function<void()> release_;
};

}  // namespace

std::expected<std::unique_ptr<LockedFile>, FileLockError> FakeFileLocker::lock_exclusive(
    const std::filesystem::path& path) {
  std::lock_guard lock(shared_->mu);
  shared_->requested.push_back(path);
  if (!shared_->failures.empty()) {
    auto error = shared_->failures.front();
    shared_->failures.pop_front();
    return std::unexpected(error);
  }
  if (!shared_->held.insert(path).second) {
    return std::unexpected(FileLockError{FileLockError::Kind::Held, 0});
  }
  std::weak_ptr<Shared> weak = shared_;
  return std::make_unique<FakeLockedFile>([weak, path] {
    if (auto s = weak.lock()) {
      std::lock_guard l(s->mu);
      s->held.erase(path);
    }
  });
}

void FakeFileLocker::fail_next(FileLockError error) {
  std::lock_guard lock(shared_->mu);
  shared_->failures.push_back(error);
}

std::vector<std::filesystem::path> FakeFileLocker::requested() const {
  std::lock_guard lock(shared_->mu);
  return shared_->requested;
}

bool FakeFileLocker::is_held(const std::filesystem::path& path) const {
  std::lock_guard lock(shared_->mu);
  return shared_->held.contains(path);
}

}  // namespace tembrel::platform::fake
