#include "sync/notes.hpp"

#include <vector>

#include "db/models/note.hpp"
#include "sync/child_upload.hpp"
#include "sync/settlement.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::sync {

using util::runtime::run_blocking;
using util::runtime::Task;

// A failed mark is passed over: the note is simply seen again next cycle.
Task<void> sync_pending_notes(CycleContext& ctx) {
  auto notes = co_await run_blocking([&] { return db::models::pending_notes(*ctx.pool, ctx.profile_id); });
  if (!notes) co_return;
  for (const auto& n : *notes) {
    const api::sync::NoteUpload upload{n.client_note_id, n.project_id, n.content, n.created_at};
    const auto count_attempt = [&] { (void)db::models::count_note_attempt(*ctx.pool, n.id); };
    ChildRowUpload<api::sync::NoteResponse> row;
    row.send = [&](std::string token) {
      return ctx.api->upload_note(*ctx.client, std::move(token), ctx.identity, upload);
    };
    row.unauthorized = [&] { log::info(kLogTarget, "[sync] note {} 401 \u2014 refreshing token", n.id); };
    row.uploaded = [&](const api::sync::NoteResponse& answer) {
      if (answer.noteId && !answer.noteId->empty()) {
        log::info(kLogTarget, "[sync] note {} synced (client_id={}, project={})", n.id, n.client_note_id,
                  n.project_id);
        (void)db::models::mark_note_synced(*ctx.pool, n.id, *answer.noteId);
      } else {
        log::error(kLogTarget, "[sync] note {} reported success with an empty noteId \u2014 keeping pending", n.id);
        count_attempt();
      }
    };
    row.already_on_server = [&] {
      log::info(kLogTarget, "[sync] note {} already on server (409 dedup) \u2014 marking synced", n.id);
      (void)db::models::mark_note_on_server(*ctx.pool, n.id);
    };
    row.retry_later = [&](const std::string& text) {
      log::warn(kLogTarget, "[sync] note {} skipped (auth/transient, no penalty, will retry): {}", n.id, text);
    };
    row.failed = [&](const std::string& text) {
      log::warn(kLogTarget, "[sync] note {} failed: {}", n.id, text);
      count_attempt();
    };
    co_await upload_child_row(ctx, row);
  }
}

}  // namespace tembrel::sync
