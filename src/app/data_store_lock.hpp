#pragma once
// The data-store lock (one copy of the program per data directory) and the fatal start-up dialog.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/file_lock.hpp"
#include "shell/app_handle.hpp"

namespace tembrel::app {

inline constexpr const char* kLockFileName = "tembrel.lock";

struct DataStoreLockError {
  enum class Kind { Held, Open };
  Kind kind = Kind::Open;
  std::string system_error;  // "<message> (os error <n>)" for Open
  std::string text() const;
};

// Managed state: the locked file, held until the process ends.
struct DataStoreLock {
  std::unique_ptr<platform::LockedFile> file;
};

// Makes the directory the program's own below `root`, the member's base folder (see
// platform::make_private_dir; an empty root: the directory alone is judged), opens "tembrel.lock"
// in it and locks it without waiting.
std::expected<std::unique_ptr<platform::LockedFile>, DataStoreLockError> acquire_data_store_lock(
    const std::filesystem::path& data_dir, platform::FileLocker& locker, const std::filesystem::path& root = {});

struct StartupFailure {
  enum class Kind : std::uint64_t { DataStore = 0, Database = 1 };
  Kind kind = Kind::DataStore;
  std::string detail;
};

inline constexpr const char* kFatalDialogCaption = "Tembrel can't start";
std::string fatal_startup_message(const StartupFailure& failure);

// Shows the modal dialog and, once it is dismissed, ends the process with code 1 through `exit`.
void show_fatal_startup_dialog(const shell::AppHandle& app, const StartupFailure& failure,
                               const std::function<void(int)>& exit);

}  // namespace tembrel::app
