#pragma once
// Exclusive, non-waiting lock on a file, held for as long as the returned object lives.
// The data store takes one at start and keeps it until the process ends.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/durable_file.hpp"

namespace tembrel::platform {

struct FileLockError {
  enum class Kind {
    Held,  // another process holds a conflicting lock
    Io,    // the file could not be opened or the lock call failed otherwise
  };
  Kind kind = Kind::Io;
  int code = 0;  // errno of an Io failure

  // "<system message> (os error <code>)"
  std::string system_text() const;
};

class LockedFile {
 public:
  virtual ~LockedFile() = default;
};

class FileLocker {
 public:
  virtual ~FileLocker() = default;
  // Opens `path` for reading and writing (created when missing, never truncated) and locks it
  // exclusively without waiting.
  virtual std::expected<std::unique_ptr<LockedFile>, FileLockError> lock_exclusive(
      const std::filesystem::path& path) = 0;
};

// flock(2) based; the descriptor is close-on-exec so started helpers never inherit the lock.
std::unique_ptr<FileLocker> make_flock_file_locker();

}  // namespace tembrel::platform
