#include "timer/save_failure.hpp"

#include <fmt/format.h>

namespace tembrel::timer {
namespace {
// SQLite's primary result codes (the low byte of an extended code).
constexpr int kSqlitePerm = 3;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteIoErr = 10;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADb = 26;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCantOpen = 14;
}  // namespace

std::string refusal_reason(const db::Error& e) {
  if (e.kind == db::Error::Kind::Database) {
    switch (e.code & 0xff) {
      case kSqliteFull: return "the disk is full";
      case kSqlitePerm:
      case kSqliteReadOnly:
      case kSqliteCantOpen: return "the data folder cannot be written";
      case kSqliteIoErr: return "the disk could not be written";
      case kSqliteCorrupt:
      case kSqliteNotADb: return "the local database is damaged";
      default: break;
    }
  }
  return fmt::format("the database refused it ({})", e.text());
}

namespace {
// How a text about kept time ends: with what the member should do, when there is something.
std::string kept_until_saved(bool on_disk) {
  return on_disk ? "Tembrel keeps it and saves it as soon as it can."
                 : "Tembrel keeps it and saves it as soon as it can; keep Tembrel running until then.";
}
}  // namespace

std::string unsaved_time_message(const db::Error& e, bool on_disk) {
  return fmt::format("The timer is stopped, but the time you tracked could not be saved yet: {}. {}",
                     refusal_reason(e), kept_until_saved(on_disk));
}

std::string unsaved_time_before_resume_message(const db::Error& e, bool on_disk) {
  return fmt::format("The timer runs on, but the time you tracked before you were away could not be saved yet: {}. {}",
                     refusal_reason(e), kept_until_saved(on_disk));
}

std::string unsaved_kept_idle_message(const db::Error& e, bool on_disk) {
  return fmt::format("The timer runs on with your idle time kept as work, but that time could not be saved yet: {}. {}",
                     refusal_reason(e), kept_until_saved(on_disk));
}

std::string start_failed_message(const db::Error& e) {
  return fmt::format("The timer did not start: its time could not be saved, because {}.", refusal_reason(e));
}

}  // namespace tembrel::timer
