#pragma once
// Where the program keeps its files. The data directory holds the database, the settings
// manifest and the profile folders; the local one holds the logs.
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
  // app_local_data_dir()/logs
  std::expected<std::filesystem::path, std::string> app_log_dir() const;
};

// The XDG data home of the current user joined with the identifier (real implementation).
std::shared_ptr<Folders> make_xdg_folders();

// Fixed folders, for tests and tools; an empty path fails with `error` as the resolver's message.
class FixedFolders final : public Folders {
 public:
  explicit FixedFolders(std::filesystem::path data_dir, std::string error = "no application data directory");
  std::expected<std::filesystem::path, std::string> app_data_dir() const override;
  std::expected<std::filesystem::path, std::string> app_local_data_dir() const override;

 private:
  std::filesystem::path dir_;
  std::string error_;
};

}  // namespace tembrel::platform
