#pragma once
// Local calendar rules through the system time-zone database (date/tz).
// "Local" is the process's zone as the C library reads it: the TZ variable when it is set (a
// zone name, a zone file path or a POSIX rule such as "CET-1CEST,M3.5.0,M10.5.0/3"), else
// /etc/localtime, looked at again when it changes. A clock tells it (Clock::local_zone).
#include <date/date.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.hpp"

namespace date {
class time_zone;
struct sys_info;
struct local_info;
}  // namespace date
namespace Posix {
class time_zone;
}

namespace tembrel::util {

using LocalSeconds = date::local_seconds;

// A zone of the database or a POSIX TZ rule.
class Zone {
 public:
  explicit Zone(const date::time_zone& z) : db_(&z) {}
  // A database name ("Europe/Berlin", with or without a leading ':'), a path into a zoneinfo
  // folder, or a POSIX rule; nullopt when it is none of these.
  static std::optional<Zone> parse(std::string_view tz);
  static Zone utc();

  date::sys_info info(date::sys_seconds t) const;
  date::local_info info(LocalSeconds t) const;
  std::string name() const;
  bool operator==(const Zone& o) const { return db_ == o.db_ && rule_ == o.rule_; }

 private:
  Zone() = default;
  const date::time_zone* db_ = nullptr;
  std::shared_ptr<const Posix::time_zone> rule_;
};

// The zone /etc/localtime (or another such file) names: the target of the link when it points
// into a zoneinfo folder, else the rule at the end of the zone file. Looks at the file again
// when its identity or link target changed, at most once a second by `steady`.
class ZoneFileWatch {
 public:
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
  explicit ZoneFileWatch(std::filesystem::path file, SteadyNow steady = {});
  Zone current();
  // True when the last look found the zone changed; reset by the call.
  bool take_changed();

 private:
  std::mutex mu_;
  std::filesystem::path file_;
  SteadyNow steady_;
  std::optional<std::chrono::steady_clock::time_point> checked_at_;
  std::string identity_;
  std::optional<Zone> zone_;
  bool changed_ = false;
};

// The zone in force as the C library reads it, with what that look-up remembers: the TZ text
// last read and its zone, and the zone file's state (a change of the file is logged, and tzset()
// called so that the C library and with it SQLite's 'localtime' follow). Every clock keeps one.
class LocalZone {
 public:
  explicit LocalZone(std::filesystem::path zone_file = "/etc/localtime");
  // Falls back to UTC when nothing can be determined.
  Zone current();

 private:
  std::mutex tz_mu_;
  std::string tz_text_;
  std::optional<Zone> tz_zone_;
  ZoneFileWatch zone_file_;
};

// Looks a zone up by IANA name ("Europe/Berlin"); nullptr when unknown.
const date::time_zone* find_zone(std::string_view name);

// UTC offset of the zone at t, in seconds.
int utc_offset_secs(UtcTime t, const Zone& zone);

// Local calendar date of an instant.
date::local_days local_date_of(UtcTime t, const Zone& zone);

// Whole seconds in local time with the zone's offset at t, "Z" when it is zero:
// "2024-03-05T11:00:00+01:00".
std::string format_rfc3339_local(UtcTime t, const Zone& zone);

// "%Y-%m-%d" of the local date of t.
std::string local_date_text(UtcTime t, const Zone& zone);

// The instants at which the local clock shows `local`: none (in a gap), one, or two
// (in an overlap; `earliest` comes first). Candidates outside the representable range count as none.
struct LocalResolution {
  enum class Kind { Unique, Ambiguous, Nonexistent };
  Kind kind = Kind::Nonexistent;
  UtcTime earliest{};
  UtcTime latest{};
};
LocalResolution resolve_local(LocalSeconds local, const Zone& zone);

// The earliest instant at which local day `day` shows 00:00:00; nullopt when midnight falls
// into a gap.
std::optional<UtcTime> local_midnight(date::local_days day, const Zone& zone);

}  // namespace tembrel::util
