#pragma once
// One shot: every monitor captured into the signed-in profile's screens folder, each kept file
// stored as a row of the slot that was open when it was taken, ready for upload.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "db/pool.hpp"
#include "db/profile_auth.hpp"
#include "platform/folders.hpp"
#include "screenshot/capture.hpp"
#include "util/clock.hpp"
#include "util/wall_offset.hpp"
#include "util/runtime/cells.hpp"
#include "util/runtime/notify_fwd.hpp"
#include "util/runtime/task.hpp"

namespace tembrel::screenshot {

inline constexpr std::uint64_t MIN_SCREENSHOT_BYTES = 1024;

struct CaptureStoreEnv {
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<const platform::Folders> folders;  // its application data directory
  // Emits "screenshot-taken" with the path to the main window only.
  std::function<void(const std::string& path)> emit_taken;
  std::shared_ptr<util::runtime::Notify> sync_wake;
  std::shared_ptr<ScreenCapturer> capturer;
  std::shared_ptr<std::atomic<bool>> running;  // the timer's running flag
  std::shared_ptr<const util::Clock> clock;
  // The timer's time line: a shot's time is on it (none: on the wall clock).
  std::shared_ptr<const util::WallOffset> wall_offset;
  const db::ProfileAuthStore* auth_store = nullptr;
};

// <data dir>/profiles/<remote id>/screens.
std::filesystem::path screens_folder(const std::filesystem::path& data_dir, const std::string& remote_id);

// Takes the shot named `label` for the slot `slot_id` and reports whether at least one row was
// stored. A planned shot (not `stop_shot`) is thrown away when the timer stopped while it ran.
// Failures are logged, never passed on.
util::runtime::Task<bool> capture_and_store(const std::string& label, std::int64_t slot_id, const CaptureStoreEnv& env,
                                            bool stop_shot);

}  // namespace tembrel::screenshot
