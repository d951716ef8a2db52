#include "sync/notes.hpp"

#include <vector>

#include "sync/settlement.hpp"
#include "util/log.hpp"
#include "util/result.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::sync {

using util::runtime::run_blocking;
using util::runtime::Task;

namespace {


struct PendingNote {
  std::int64_t id = 0;
  api::sync::NoteUpload upload;
};

std::expected<std::vector<PendingNote>, db::Error> fetch_pending_notes(db::Pool& pool, std::int64_t profile_id) {
  auto conn = TEMBREL_TRY(pool.acquire());
  auto stmt = TEMBREL_TRY(conn->prepare(
      "SELECT * FROM notes WHERE synced = 0 AND profile_id = ? AND sync_attempts < ? ORDER BY created_at ASC, id ASC"));
  TEMBREL_TRY_VOID(stmt.bind_all({profile_id, MAX_SYNC_ATTEMPTS}));
  std::vector<PendingNote> out;
  for (;;) {
    auto more = TEMBREL_TRY(stmt.step());
    if (!more) break;
    auto id = TEMBREL_TRY(stmt.get_i64("id"));
    auto client = TEMBREL_TRY(stmt.get_text("client_note_id"));
    auto project = TEMBREL_TRY(stmt.get_text("project_id"));
    auto content = TEMBREL_TRY(stmt.get_text("content"));
    auto created = TEMBREL_TRY(stmt.get_text("created_at"));
    out.push_back({id, {client, project, content, created}});
  }
  return out;
}

constexpr std::string_view kMarkSynced = "UPDATE notes SET synced = 1, remote_id = ? WHERE id = ?";
constexpr std::string_view kMarkDuplicate = "UPDATE notes SET synced = 1 WHERE id = ?";
constexpr std::string_view kCountAttempt = "UPDATE notes SET sync_attempts = sync_attempts + 1 WHERE id = ?";

// Bound values built outside the awaited call (GCC 12 miscompiles initializer lists there).
template <class... A>
std::vector<db::Value> values(A... a) {
  return std::vector<db::Value>{db::Value(a)...};
}

// A marking whose failure is passed over: the note is simply seen again next cycle.
Task<void> write(db::Pool& pool, std::string_view sql, std::vector<db::Value> values) {
  co_await run_blocking([&] { (void)pool.execute(sql, values); });
}

}  // namespace

Task<void> sync_pending_notes(CycleContext& ctx) {
  auto notes = co_await run_blocking([&] { return fetch_pending_notes(*ctx.pool, ctx.profile_id); });
  if (!notes) co_return;
  for (const auto& n : *notes) {
    auto outcome = co_await send_with_refresh<api::sync::NoteResponse>(
        ctx, [&](std::string token) { return ctx.api->upload_note(*ctx.client, std::move(token), ctx.identity, n.upload); },
        [&] { log::info(kLogTarget, "[sync] note {} 401 \u2014 refreshing token", n.id); });
    if (outcome) {
      if (outcome->noteId && !outcome->noteId->empty()) {
        log::info(kLogTarget, "[sync] note {} synced (client_id={}, project={})", n.id, n.upload.client_note_id,
                  n.upload.project_id);
        co_await write(*ctx.pool, kMarkSynced, values(*outcome->noteId, n.id));
      } else {
        log::error(kLogTarget, "[sync] note {} reported success with an empty noteId \u2014 keeping pending", n.id);
        co_await write(*ctx.pool, kCountAttempt, values(n.id));
      }
      continue;
    }
    const auto& err = outcome.error();
    if (err.status() == 409) {
      log::info(kLogTarget, "[sync] note {} already on server (409 dedup) \u2014 marking synced", n.id);
      co_await write(*ctx.pool, kMarkDuplicate, values(n.id));
    } else if (is_retry_later(err)) {
      log::warn(kLogTarget, "[sync] note {} skipped (auth/transient, no penalty, will retry): {}", n.id,
                api::fmt_api_error(err));
    } else {
      log::warn(kLogTarget, "[sync] note {} failed: {}", n.id, api::fmt_api_error(err));
      co_await write(*ctx.pool, kCountAttempt, values(n.id));
    }
  }
}

}  // namespace tembrel::sync
