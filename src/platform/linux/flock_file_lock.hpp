#pragma once
#include "platform/file_lock.hpp"

namespace tembrel::platform::linux_impl {

class FlockFileLocker final : public FileLocker {
 public:
  std::expected<std::unique_ptr<LockedFile>, FileLockError> lock_exclusive(
      const std::filesystem::path& path) override;
};

}  // namespace tembrel::platform::linux_impl
