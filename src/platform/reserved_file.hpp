#pragma once
// A small file whose blocks are written once, while the disk has room, and then only overwritten in
// place: what it holds can still be written when the disk is full. Owner-only, close-on-exec; each
// write is flushed to the disk before it returns. Errors read "<system message> (os error N)".
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/durable_file.hpp"

namespace tembrel::platform {

class ReservedFile {
 public:
  // Opens `path`, creating it, and makes it `size` bytes of written blanks; what it held is kept
  // when it already had that size.
  static std::expected<std::shared_ptr<ReservedFile>, FileError> open(const std::filesystem::path& path,
                                                                      std::size_t size);
  ~ReservedFile();
  ReservedFile(const ReservedFile&) = delete;
  ReservedFile& operator=(const ReservedFile&) = delete;

  std::size_t size() const { return size_; }
  // Replaces the content with `text` followed by blanks up to the size (EFBIG when it does not fit).
  std::expected<void, FileError> write(std::string_view text);
  // The content without its trailing blanks.
  std::expected<std::string, FileError> read() const;

 private:
  ReservedFile(int fd, std::size_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::size_t size_ = 0;
};

}  // namespace tembrel::platform
