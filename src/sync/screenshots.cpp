#include "sync/screenshots.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "crash/client.hpp"
#include "db/models/client_id.hpp"
#include "sync/child_upload.hpp"
#include "sync/settlement.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::sync {

using util::runtime::run_blocking;
using util::runtime::Task;

namespace {

enum class RemoveResult { Removed, Missing, Failed };

std::pair<RemoveResult, std::string> remove_file_now(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::remove(path, ec)) return {RemoveResult::Removed, {}};
  if (!ec || ec == std::errc::no_such_file_or_directory) return {RemoveResult::Missing, {}};
  return {RemoveResult::Failed, ec.message()};
}

Task<std::pair<RemoveResult, std::string>> remove_file(const std::string& path) {
  co_return co_await run_blocking([&] { return remove_file_now(path); });
}

// `what` words the log lines: "" after an upload, " (409 dedup)", " (plan refusal)".
void remove_uploaded_file(const std::string& path, std::string_view what) {
  auto [result, error] = remove_file_now(path);
  if (result == RemoveResult::Removed) {
    log::info(kLogTarget, "[sync] screenshot file deleted{}: {}", what, path);
  } else if (result == RemoveResult::Failed) {
    if (what.empty()) {
      log::warn(kLogTarget, "[sync] failed to remove screenshot file {}: {}", path, error);
    } else if (what == " (409 dedup)") {
      log::warn(kLogTarget, "[sync] failed to remove screenshot file after 409 dedup {}: {}", path, error);
    } else {
      log::warn(kLogTarget, "[sync] failed to remove screenshot file after a plan refusal {}: {}", path, error);
    }
  }
}

void mark_screenshot(db::Pool& pool, std::int64_t id, std::string_view tag, bool synced) {
  auto r = synced ? db::models::mark_screenshot_synced(pool, id) : db::models::mark_screenshot_discarded(pool, id);
  if (!r) {
    if (synced) {
      log::warn(kLogTarget,
                "[sync] screenshot {} ({}): could not mark synced ({}) \u2014 the file is removed anyway; the next cycle "
                "will settle the row via the missing-file path",
                id, tag, r.error().text());
    } else {
      log::warn(kLogTarget, "[sync] screenshot {} ({}): could not mark skipped ({}) \u2014 the next cycle will try again",
                id, tag, r.error().text());
    }
  } else if (*r == 0) {
    if (synced) {
      log::warn(kLogTarget,
                "[sync] screenshot {} ({}): row vanished before it could be marked synced \u2014 its parent slot was "
                "probably swept; the file is still removed",
                id, tag);
    } else {
      log::warn(kLogTarget,
                "[sync] screenshot {} ({}): row vanished before it could be marked skipped \u2014 its parent slot was "
                "probably swept",
                id, tag);
    }
  }
}

bool text_has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Hands each row to the upload after making sure its client id is the stored one.
Task<void> upload_rows(std::vector<PendingScreenshot> shots, CycleContext& ctx) {
  for (auto& s : shots) {
    auto id = co_await run_blocking([&] {
      return db::models::ensure_client_id(*ctx.pool, db::models::ClientIdRow::Screenshot, s.id, s.client_screenshot_id);
    });
    if (!id) continue;  // tried again next cycle, without penalty
    s.client_screenshot_id = *id;
    co_await sync_screenshot(std::move(s), ctx);
  }
}

}  // namespace

bool contains_os_error(std::string_view text, std::string_view code) {
  const std::string needle = "os error " + std::string(code);
  for (auto pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) {
    const auto after = pos + needle.size();
    if (after >= text.size() || !std::isdigit(static_cast<unsigned char>(text[after]))) return true;
  }
  return false;
}

bool is_missing_file_error(std::string_view t) {
  return text_has(t, "No such file") || contains_os_error(t, "2") || text_has(t, "(os error 3)") ||
         text_has(t, "NotFound") || text_has(t, "cannot find the file") || text_has(t, "cannot find the path");
}

bool is_sharing_violation(std::string_view t) {
  return contains_os_error(t, "32") || text_has(t, "being used by another process") || text_has(t, "sharing violation");
}

bool is_transient_network_error(std::string_view t) {
  std::string lower(t);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
  static constexpr std::string_view kParts[] = {
      "error sending request", "operation timed out", "timed out", "connection refused", "connection reset",
      "connection closed", "broken pipe", "network is unreachable", "host unreachable", "dns error",
      "failed to lookup address", "tcp connect error", "handshake"};
  return std::any_of(std::begin(kParts), std::end(kParts), [&](std::string_view p) { return text_has(lower, p); });
}

Task<void> sync_screenshot(PendingScreenshot shot, CycleContext& ctx) {
  const api::sync::ScreenshotUpload upload{shot.remote_id,        shot.client_screenshot_id.value_or(std::string()),
                                           shot.file_path,        shot.taken_at,
                                           shot.activity_percent, shot.keyboard_percent,
                                           shot.mouse_percent};
  db::Pool& pool = *ctx.pool;
  ChildRowUpload<api::sync::ScreenshotResponse> row;
  row.send = [&](std::string token) {
    return ctx.api->upload_screenshot(*ctx.client, std::move(token), ctx.identity, upload);
  };
  row.unauthorized = [] { log::info(kLogTarget, "[sync] screenshot 401 \u2014 refreshing token"); };
  row.uploaded = [&](const api::sync::ScreenshotResponse& answer) {
    log::info(kLogTarget, "[sync] screenshot uploaded: {} \u2192 {}", shot.file_path, answer.url);
    mark_screenshot(pool, shot.id, "upload", true);
    remove_uploaded_file(shot.file_path, "");
  };
  row.already_on_server = [&] {
    log::info(kLogTarget, "[sync] screenshot {} already on server (409 dedup) \u2014 marking synced and removing file",
              shot.file_path);
    mark_screenshot(pool, shot.id, "409 dedup", true);
    remove_uploaded_file(shot.file_path, " (409 dedup)");
  };
  // A refused authorisation the refresh did not cure counts an attempt here, so the screenshot
  // has no retry_later rung: its no-penalty refusals are its own.
  row.own_rules = [&](const api::ApiError& err, const std::string& text) {
    if (err.status() == 403 && std::get<api::ApiErrorHttp>(err.value).code == "PLAN_FEATURE_REQUIRED") {
      log::warn(kLogTarget, "[sync] screenshot refused by the organization's plan \u2014 dropping (never uploaded): {}",
                shot.file_path);
      mark_screenshot(pool, shot.id, "plan does not include screenshots", false);
      remove_uploaded_file(shot.file_path, " (plan refusal)");
    } else if (is_missing_file_error(text)) {
      log::warn(kLogTarget, "[sync] screenshot file missing, marking skipped (never uploaded): {}", shot.file_path);
      mark_screenshot(pool, shot.id, "file missing", false);
    } else if (is_sharing_violation(text)) {
      log::warn(kLogTarget, "[sync] screenshot file temporarily unavailable (no penalty): {}", text);
    } else if (is_transient_network_error(text)) {
      log::warn(kLogTarget, "[sync] screenshot upload transient network error (no penalty, will retry): {}", text);
    } else if (err.status() >= 500 && err.status() <= 599) {
      log::warn(kLogTarget, "[sync] screenshot upload transient server error (no penalty, will retry): {}", text);
    } else {
      return false;
    }
    return true;
  };
  row.failed = [&](const std::string& text) {
    crash::capture_crash_report_message(ctx.crash_reports.get(), "Screenshot upload failed: " + text,
                                        crash::Level::Warning);
    log::warn(kLogTarget, "[sync] screenshot failed: {}", text);
    (void)db::models::count_screenshot_attempt(pool, shot.id);
    const auto attempts = db::models::screenshot_attempts(pool, shot.id).value_or(std::nullopt);
    if (attempts && *attempts >= MAX_SYNC_ATTEMPTS)
      log::warn(kLogTarget, "[sync] screenshot upload abandoned after {} attempts \u2014 file retained, left unsynced: {}",
                *attempts, shot.file_path);
  };
  co_await upload_child_row(ctx, row);
}

Task<void> sync_slot_screenshots(std::string time_entry_id, std::int64_t slot_id, CycleContext& ctx) {
  auto found = co_await run_blocking([&] { return db::models::pending_screenshots_of_slot(*ctx.pool, slot_id); });
  if (!found) {
    log::error(kLogTarget, "[sync] failed to fetch screenshots for slot {}: {} \u2014 skipping uploads", slot_id,
               found.error().text());
    co_return;
  }
  for (auto& shot : *found) shot.remote_id = time_entry_id;
  co_await upload_rows(std::move(*found), ctx);
}

Task<void> retry_orphan_screenshots(CycleContext& ctx) {
  auto found =
      co_await run_blocking([&] { return db::models::pending_screenshots_of_synced_slots(*ctx.pool, ctx.profile_id); });
  if (!found) {
    log::error(kLogTarget, "[sync] failed to fetch orphan screenshots: {} \u2014 skipping retry", found.error().text());
    co_return;
  }
  if (!found->empty()) log::info(kLogTarget, "[sync] retrying {} orphan screenshots", found->size());
  co_await upload_rows(std::move(*found), ctx);
}

Task<void> discard_idle_window_screenshots(std::shared_ptr<db::Pool> pool) {
  auto found = co_await run_blocking([&] { return db::models::idle_window_screenshots(*pool); });
  if (!found) {
    log::error(kLogTarget, "[sync] failed to scan idle-window screenshots: {}", found.error().text());
    co_return;
  }
  for (const auto& shot : *found) {
    const auto id = shot.id;
    const auto path = shot.file_path.value_or(std::string());
    auto marked = co_await run_blocking([&] { return db::models::mark_screenshot_discarded(*pool, id); });
    if (!marked) {
      log::warn(kLogTarget,
                "[sync] failed to mark idle-window screenshot {} skipped \u2014 keeping file for retry: {}", id,
                marked.error().text());
      continue;
    }
    auto [result, error] = co_await remove_file(path);
    if (result == RemoveResult::Failed)
      log::warn(kLogTarget, "[sync] failed to remove idle-window screenshot file {}: {}", path, error);
    log::info(kLogTarget, "[sync] discarded idle-window screenshot id={} (no screenshots during idle): {}", id, path);
  }
}

}  // namespace tembrel::sync
