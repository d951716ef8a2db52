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

std::string unsaved_time_message(const db::Error& e) {
  return fmt::format(
      "The timer is stopped, but the time you tracked could not be saved yet: {}. Tembrel keeps it and saves it as "
      "soon as it can; keep Tembrel running until then.",
      refusal_reason(e));
}

std::string unsaved_time_message_kept_on_disk(const db::Error& e) {
  return fmt::format(
      "The timer is stopped, but the time you tracked could not be saved yet: {}. Tembrel keeps it and saves it as "
      "soon as it can.",
      refusal_reason(e));
}

std::string unsaved_kept_idle_message(const db::Error& e) {
  return fmt::format(
      "The timer runs on with your idle time kept as work, but that time could not be saved yet: {}. Tembrel keeps "
      "it and saves it as soon as it can; keep Tembrel running until then.",
      refusal_reason(e));
}

std::string start_failed_message(const db::Error& e) {
  return fmt::format("The timer did not start: its time could not be saved, because {}.", refusal_reason(e));
}

}  // namespace tembrel::timer
