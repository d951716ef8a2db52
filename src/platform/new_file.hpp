#pragma once
// A file that must not exist yet: created exclusively (never replacing another file), owner-only,
// close-on-exec, written through plain writes. Errors read "<system message> (os error N)".
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>

#include "platform/durable_file.hpp"

namespace tembrel::platform {

class NewFile {
 public:
  // Fails with EEXIST (os_error) when the path exists, a dangling link included.
  static std::expected<NewFile, FileError> create(const std::filesystem::path& path);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  ~NewFile();  // closes without reporting

  std::expected<void, FileError> write(std::span<const std::byte> bytes);
  // Closes the file; an error of the last writes that the system reports only now comes back here.
  std::expected<void, FileError> close();

 private:
  explicit NewFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tembrel::platform
