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
// (its parents keep theirs); a `dir` that belongs to another user (EPERM) or is a link (ELOOP) is
// refused.
std::expected<void, FileError> make_private_dir(const std::filesystem::path& dir);
// `dir`, a folder of the program's below `root`, the member's own base folder (an XDG base
// directory; what lies above it is not the program's to judge). `root` is taken as the member
// names it, links included, made with its missing parents when missing, and must be a folder of
// the member's that no one else may write to (group write is allowed only for the member's own
// group). Below it nothing is followed: each folder down to `dir` is opened without following a
// link, made when missing, must be the member's, and is left 0700 before the next is opened. A
// link (ELOOP), another user's folder or a root others may write to (EPERM) is refused with a
// text naming the folder, a file in a folder's place with the system's ENOTDIR; nothing is made
// or changed below a refused folder.
std::expected<void, FileError> make_private_dir(const std::filesystem::path& dir, const std::filesystem::path& root);
// As make_private_dir(dir, root), and `dir` is handed back open (close-on-exec, the caller closes
// it): what is then made in it is made in the very folder that was judged.
std::expected<int, FileError> open_private_dir(const std::filesystem::path& dir, const std::filesystem::path& root);
// Refuses (EPERM, naming it) an existing folder that others may write to, under the same rule as
// a root folder's; a missing one passes. For a folder whose contents someone else may already have
// planted, so that narrowing its modes afterwards would not make them the member's own.
std::expected<void, FileError> refuse_if_open_to_others(const std::filesystem::path& dir);
// Leaves `path` 0600 when it exists; a missing file is no error.
std::expected<void, FileError> make_private_file(const std::filesystem::path& path);
// Writes `bytes` to `tmp` (mode 0600, flushed to the disk), renames it over `path` and flushes
// the directory. A failed write leaves `tmp` behind when keep_tmp_on_write_error, else removes it;
// a failed rename removes it.
std::expected<void, FileError> replace_file_durably(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                                    std::string_view bytes, bool keep_tmp_on_write_error);

}  // namespace tembrel::platform
