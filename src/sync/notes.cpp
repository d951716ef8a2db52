#include "sync/notes.hpp"

#include <vector>

#include "db/models/note.hpp"
#include "sync/settlement.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::sync {

using util::runtime::run_blocking;
using util::runtime::Task;

namespace {

// A marking whose failure is passed over: the note is simply seen again next cycle.
template <class Mark>
Task<void> write(Mark mark) {
  co_await run_blocking([&] { (void)mark(); });
}

}  // namespace

Task<void> sync_pending_notes(CycleContext& ctx) {
  auto notes = co_await run_blocking([&] { return db::models::pending_notes(*ctx.pool, ctx.profile_id); });
  if (!notes) co_return;
  for (const auto& n : *notes) {
    const api::sync::NoteUpload upload{n.client_note_id, n.project_id, n.content, n.created_at};
    const auto count_attempt = [&] { return db::models::count_note_attempt(*ctx.pool, n.id); };
    auto outcome = co_await send_with_refresh<api::sync::NoteResponse>(
        ctx, [&](std::string token) { return ctx.api->upload_note(*ctx.client, std::move(token), ctx.identity, upload); },
        [&] { log::info(kLogTarget, "[sync] note {} 401 \u2014 refreshing token", n.id); });
    if (outcome) {
      if (outcome->noteId && !outcome->noteId->empty()) {
        log::info(kLogTarget, "[sync] note {} synced (client_id={}, project={})", n.id, n.client_note_id,
                  n.project_id);
        co_await write([&] { return db::models::mark_note_synced(*ctx.pool, n.id, *outcome->noteId); });
      } else {
        log::error(kLogTarget, "[sync] note {} reported success with an empty noteId \u2014 keeping pending", n.id);
        co_await write(count_attempt);
      }
      continue;
    }
    const auto& err = outcome.error();
    if (err.status() == 409) {
      log::info(kLogTarget, "[sync] note {} already on server (409 dedup) \u2014 marking synced", n.id);
      co_await write([&] { return db::models::mark_note_on_server(*ctx.pool, n.id); });
    } else if (is_retry_later(err)) {
      log::warn(kLogTarget, "[sync] note {} skipped (auth/transient, no penalty, will retry): {}", n.id,
                api::fmt_api_error(err));
    } else {
      log::warn(kLogTarget, "[sync] note {} failed: {}", n.id, api::fmt_api_error(err));
      co_await write(count_attempt);
    }
  }
}

}  // namespace tembrel::sync
