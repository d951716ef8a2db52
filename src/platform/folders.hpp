#pragma once
// Where the program keeps its files. The data directory holds the database, the settings
// manifest and the profile folders; the log directory is kept apart from it, so a data folder
// that cannot be used still leaves a place to say so.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tembrel::platform {

inline constexpr const char* kAppIdentifier = "io.tembrel.app";

class Folders {
 public:
  virtual ~Folders() = default;
  // Errors are the resolver's own message.
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
  virtual std::expected<std::filesystem::path, std::string> app_local_data_dir() const = 0;
  // Default: app_local_data_dir()/logs.
  virtual std::expected<std::filesystem::path, std::string> app_log_dir() const;
  // Caches that may be thrown away (the web view's). Default: app_local_data_dir()/cache.
  virtual std::expected<std::filesystem::path, std::string> app_cache_dir() const;
  // The member's own base folders the program's folders lie in (the XDG base directories): the
  // folders from there down are checked as the program's own (make_private_dir), what lies above
  // is not judged. Default: the program's folder itself.
  virtual std::expected<std::filesystem::path, std::string> data_root() const { return app_data_dir(); }
  virtual std::expected<std::filesystem::path, std::string> log_root() const { return app_log_dir(); }
  virtual std::expected<std::filesystem::path, std::string> cache_root() const { return app_cache_dir(); }
  // Where logs of earlier versions were kept, when that differs from app_log_dir().
  virtual std::expected<std::filesystem::path, std::string> old_log_dir() const {
    return std::unexpected(std::string("no earlier log folder"));
  }
};

// The XDG folders of the current user joined with the identifier (real implementation).
std::shared_ptr<Folders> make_xdg_folders();

// Moves the folder `from` to `to` when `from` is a folder and `to` does not exist yet (parents of
// `to` are created private). Returns whether something was moved; an error leaves `from` as it was.
std::expected<bool, std::string> move_folder_once(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tembrel::platform
