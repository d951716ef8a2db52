#include "app/data_store_lock.hpp"

#include <system_error>

#include <fmt/format.h>

#include "platform/durable_file.hpp"

namespace tembrel::app {

std::string DataStoreLockError::text() const {
  if (kind == Kind::Held) return "another instance is already using this data store";
  return fmt::format("failed to open data-store lock file: {}", system_error);
}

std::expected<std::unique_ptr<platform::LockedFile>, DataStoreLockError> acquire_data_store_lock(
    const std::filesystem::path& data_dir, platform::FileLocker& locker, const std::filesystem::path& root) {
  auto made = root.empty() ? platform::make_private_dir(data_dir) : platform::make_private_dir(data_dir, root);
  if (!made) return std::unexpected(DataStoreLockError{DataStoreLockError::Kind::Open, made.error().text});
  auto locked = locker.lock_exclusive(data_dir / kLockFileName);
  if (locked) return std::move(*locked);
  if (locked.error().kind == platform::FileLockError::Kind::Held) {
    return std::unexpected(DataStoreLockError{DataStoreLockError::Kind::Held, {}});
  }
  return std::unexpected(DataStoreLockError{DataStoreLockError::Kind::Open, locked.error().system_text()});
}

std::string fatal_startup_message(const StartupFailure& failure) {
  const bool store = failure.kind == StartupFailure::Kind::DataStore;
  const char* summary = store ? "Tembrel could not get exclusive access to its local data on this computer, so it "
                                "stopped instead of risking two copies writing at once."
                              : "Tembrel could not open its local database.";
  const char* advice = store ? "Close any other copy of Tembrel and open it again. If this keeps happening, restart "
                               "the computer and send the detail below to support."
                             : "Open Tembrel again. If this keeps happening, send the detail below to support \u2014 "
                               "do not delete anything, the tracked time is in that file.";
  return fmt::format("{}\n\nAny time already tracked on this computer is still saved.\n\n{}\n\nDetail: {}", summary,
                     advice, failure.detail);
}

void show_fatal_startup_dialog(const shell::AppHandle& app, const StartupFailure& failure,
                               const std::function<void(int)>& exit) {
  app.show_error_dialog(kFatalDialogCaption, fatal_startup_message(failure));
  exit(1);
}

}  // namespace tembrel::app
