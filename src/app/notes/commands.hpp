#pragma once
// Work notes as the interface takes them: cleaning and checking the text, storing it for the
// active profile, and listing the notes of the current stretch of work.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/models/note.hpp"
#include "db/pool.hpp"
#include "db/profile_auth.hpp"
#include "util/clock.hpp"

namespace tembrel::app::notes {

inline constexpr std::size_t NOTE_MAX_CHARS = 500;
inline constexpr std::string_view kNoActiveProfile = "no active profile";
inline constexpr std::string_view kNoteEmpty = "note content cannot be empty";

// What the note commands use: the store, the token files of the profiles and the clock.
struct NotesEnv {
  db::Pool* pool = nullptr;
  const db::ProfileAuthStore* store = nullptr;
  const util::Clock* clock = nullptr;
};

// Drops C0 controls other than TAB, LF and CR, and DEL; trims White_Space at both ends; refuses
// an empty result and one of more than NOTE_MAX_CHARS scalars. The text is valid UTF-8.
std::expected<std::string, std::string> clean_note_content(std::string_view content);

// Stores the cleaned note for the active profile under a fresh client id and answers the row.
std::expected<db::models::Note, std::string> cmd_add_note(const NotesEnv& env, const std::string& project_id,
                                                          std::string_view content);

// The active profile's notes created at or after `since` (as given), newest first; none when
// nobody is signed in.
std::expected<std::vector<db::models::Note>, std::string> cmd_list_session_notes(const NotesEnv& env,
                                                                                const std::string& since);

}  // namespace tembrel::app::notes
