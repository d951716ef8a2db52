#include "screenshot/capture_store.hpp"

#include <exception>
#include <optional>
#include <system_error>
#include <vector>

#include "db/models/screenshot.hpp"
#include "db/models/user.hpp"
#include "platform/durable_file.hpp"
#include "screenshot/plan.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"
#include "util/time_text.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::screenshot {
namespace fs = std::filesystem;

namespace {

// A file that is gone already is no failure of a removal.
std::error_code remove_file(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec == std::errc::no_such_file_or_directory) ec.clear();
  return ec;
}

std::uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

}  // namespace

fs::path screens_folder(const fs::path& data_dir, const std::string& remote_id) {
  return data_dir / "profiles" / remote_id / "screens";
}

util::runtime::Task<bool> capture_and_store(const std::string& label, std::int64_t slot_id, const CaptureStoreEnv& env,
                                            bool stop_shot) {
  using util::runtime::run_blocking;
  auto& pool = *env.pool;

  // 1. The signed-in member (a keyring holding the tokens back does not stop the capture: only
  // the upload needs them).
  auto profile = co_await run_blocking([&] { return db::models::load_current_profile(pool, *env.auth_store); });
  if (!profile || !profile->user) {
    log::warn(kActorTarget, "[screenshot] no active profile \u2014 skipping ({})", label);
    co_return false;
  }
  const std::string remote_id = profile->user->remote_id;

  // 2. The profile's folder; a server id that is not one plain name never becomes a path.
  auto data_dir = env.folders ? env.folders->app_data_dir()
                              : std::expected<fs::path, std::string>(std::unexpected(std::string("no folders")));
  if (data_dir && !db::is_plain_profile_key(remote_id))
    data_dir = std::unexpected(std::string("the profile id is not a plain folder name"));
  if (!data_dir) {
    log::error(kActorTarget, "[screenshot] failed to resolve screenshot dir ({}): {}", label, data_dir.error());
    co_return false;
  }
  const fs::path folder = screens_folder(*data_dir, remote_id);

  // 3-4. The folder, owner-only: its file names alone are the times of the member's working day.
  auto made = co_await run_blocking([&] { return platform::make_private_dir(folder, *data_dir); });
  if (!made) {
    log::error(kActorTarget, "[screenshot] could not create screenshot folder {}: {}", folder.string(), made.error().text);
    co_return false;
  }

  // 5. Every monitor, on the blocking pool.
  std::vector<MonitorResult> results;
  std::exception_ptr job_failure;
  try {
    // Captures by reference only: this coroutine waits for the job, and g++ 12 destroys by-value
    // lambda captures of an awaited call twice.
    const auto& capturer = *env.capturer;
    results = co_await run_blocking([&] { return capturer.capture_all_monitors(folder); });
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::resource_unavailable_try_again) {
      log::error(kActorTarget,
                 "[screenshot] could not start capture ({}): the OS refused a worker thread \u2014 skipping this "
                 "capture, actor stays alive",
                 label);
      co_return false;
    }
    job_failure = std::current_exception();
  } catch (...) {
    job_failure = std::current_exception();
  }
  if (job_failure) {
    std::string what = "unknown failure";
    try {
      std::rethrow_exception(job_failure);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    results.clear();
    results.emplace_back(std::unexpected("the blocking capture job failed: " + what));
  }

  // 6. A planned shot of a timer that stopped meanwhile is not kept.
  if (!stop_shot && !env.running->load()) {
    log::info(kActorTarget, "[screenshot] discarding capture ({}) \u2014 tracking stopped while it ran", label);
    for (const auto& r : results) {
      if (!r) continue;
      const auto ec = co_await run_blocking([&] { return remove_file(*r); });
      if (ec) log::warn(kActorTarget, "[screenshot] could not remove discarded capture {}: {}", r->string(), ec.message());
    }
    co_return false;
  }

  // 7. One time for every row of this shot: when the capture of all monitors had finished, on the
  // timer's line, as its slots are.
  const std::string taken_at = util::format_rfc3339_offset(util::line_now(*env.clock, env.wall_offset.get()));

  bool stored = false;
  for (std::size_t n = 0; n < results.size(); ++n) {
    const auto& r = results[n];
    // 8. What came back for monitor n.
    if (!r) {
      log::error(kActorTarget, "[screenshot] capture error monitor {} ({}): {}", n, label, r.error());
      continue;
    }
    const fs::path path = *r;
    const auto size = co_await run_blocking([&] { return size_or_zero(path); });
    if (size < MIN_SCREENSHOT_BYTES) {
      log::warn(kActorTarget, "[screenshot] monitor {} file too small ({} bytes) \u2014 likely blank frame, discarding ({})",
                n, size, label);
      (void)co_await run_blocking([&] { return remove_file(path); });
      continue;
    }
    // 9. The work slot open at the shot's time; the given one when none is found.
    auto found = co_await run_blocking([&] { return db::models::screenshot_slot_at(pool, taken_at, slot_id); });
    const std::int64_t resolved = found && *found ? **found : slot_id;
    // 10. The row.
    const std::string path_text = util::to_valid_utf8(path.string());
    const std::string client_id = util::new_uuid_v4();
    auto inserted = co_await run_blocking(
        [&] { return db::models::insert_screenshot(pool, {resolved, path_text, taken_at, client_id}); });
    if (!inserted) {
      log::error(kActorTarget,
                 "[screenshot] db insert failed monitor {} ({}): {} (slot {}) \u2014 retaining file {} for later recovery",
                 n, label, inserted.error().text(), resolved, path_text);
      continue;
    }
    log::info(kActorTarget, "[screenshot] saved monitor {} ({}): {} (slot {})", n, label, path_text, resolved);
    if (!stored && env.emit_taken) env.emit_taken(path_text);
    if (env.sync_wake) env.sync_wake->notify_one();
    stored = true;
  }
  co_return stored;
}

}  // namespace tembrel::screenshot
