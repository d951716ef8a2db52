#include "app/notes/commands.hpp"

#include <fmt/format.h>

#include "app/log_targets.hpp"
#include "db/models/user.hpp"
#include "util/log.hpp"
#include "util/time_text.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace tembrel::app::notes {
namespace {

bool dropped_control(char32_t c) { return (c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') || c == 0x7F; }

// The active profile's row id; "no active profile" when nobody is signed in. A note is kept in
// the store and needs the tokens only to go up, so a keyring holding them back does not refuse it.
std::expected<std::optional<std::int64_t>, std::string> active_profile(const NotesEnv& env) {
  auto profile = db::models::load_current_profile(*env.pool, *env.store);
  if (!profile) return std::unexpected(profile.error().text());
  if (!profile->user) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(profile->user->id);
}

}  // namespace

std::expected<std::string, std::string> clean_note_content(std::string_view content) {
  std::string kept;
  kept.reserve(content.size());
  for (std::size_t pos = 0; pos < content.size();) {
    const char32_t c = util::decode_utf8(content, pos);
    if (!dropped_control(c)) util::append_utf8(kept, c);
  }
  const std::string_view trimmed = util::trim_unicode(kept);
  if (trimmed.empty()) return std::unexpected(std::string(kNoteEmpty));
  const std::size_t count = util::count_scalars(trimmed);
  if (count > NOTE_MAX_CHARS) {
    return std::unexpected(fmt::format("note content exceeds {} characters (got {})", NOTE_MAX_CHARS, count));
  }
  return std::string(trimmed);
}

std::expected<db::models::Note, std::string> cmd_add_note(const NotesEnv& env, const std::string& project_id,
                                                          std::string_view content) {
  // The profile comes first: without one, even an empty text is "no active profile".
  auto profile = active_profile(env);
  if (!profile) return std::unexpected(std::move(profile.error()));
  if (!*profile) return std::unexpected(std::string(kNoActiveProfile));
  auto cleaned = clean_note_content(content);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));

  db::models::NewNote row{util::new_uuid_v4(), **profile, project_id, std::move(*cleaned),
                          util::format_rfc3339_secs(env.clock->now_utc())};
  auto stored = db::models::insert_note(*env.pool, row);
  if (!stored) return std::unexpected(stored.error().text());
  log::info(kNotesTarget, "[notes] added note client_id={} project={} len={}", stored->client_note_id, stored->project_id,
            util::count_scalars(stored->content));
  return std::move(*stored);
}

std::expected<std::vector<db::models::Note>, std::string> cmd_list_session_notes(const NotesEnv& env,
                                                                                const std::string& since) {
  auto profile = active_profile(env);
  if (!profile) return std::unexpected(std::move(profile.error()));
  if (!*profile) return std::vector<db::models::Note>{};
  auto notes = db::models::list_notes_since(*env.pool, **profile, since);
  if (!notes) return std::unexpected(notes.error().text());
  return std::move(*notes);
}

}  // namespace tembrel::app::notes
