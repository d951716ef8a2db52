#pragma once
// Small POSIX file helpers: every descriptor close-on-exec, errors as "<strerror> (os error N)",
// and replacement of a file through a flushed temporary file and a rename.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tembrel::platform {

struct FileError {
  int os_error = 0;  // errno, 0 when not from the system
  std::string text;
};

// "<system message> (os error <code>)" for an errno value.
std::string os_error_text(int err);

// The whole file; os_error ENOENT when it does not exist.
std::expected<std::string, FileError> read_whole_file(const std::filesystem::path& path);
// Creates `dir` and its missing ancestors; the ones it creates get mode 0700.
std::expected<void, FileError> create_private_dirs(const std::filesystem::path& dir);
// As create_private_dirs(), and `dir` itself is left 0700 even when it existed with wider modes
// (its parents keep theirs); a `dir` that belongs to another user is refused (EPERM).
std::expected<void, FileError> make_private_dir(const std::filesystem::path& dir);
// Leaves `path` 0600 when it exists; a missing file is no error.
std::expected<void, FileError> make_private_file(const std::filesystem::path& path);
// Writes `bytes` to `tmp` (mode 0600, flushed to the disk), renames it over `path` and flushes
// the directory. A failed write leaves `tmp` behind when keep_tmp_on_write_error, else removes it;
// a failed rename removes it.
std::expected<void, FileError> replace_file_durably(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                                    std::string_view bytes, bool keep_tmp_on_write_error);

}  // namespace tembrel::platform
