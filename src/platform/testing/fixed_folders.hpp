#pragma once
#include <filesystem>
#include <string>

#include "platform/folders.hpp"

namespace tembrel::platform {

// Fixed folders; an empty path fails with `error` as the resolver's message.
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
