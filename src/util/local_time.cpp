#include "util/local_time.hpp"

#include <date/tz.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "util/time_text.hpp"

namespace tembrel::util {

namespace {

std::atomic<const date::time_zone*> g_override{nullptr};

const date::time_zone* utc_zone() {
  static const date::time_zone* z = find_zone("Etc/UTC") ? find_zone("Etc/UTC") : find_zone("UTC");
  return z;
}

const date::time_zone* system_zone() {
  // The TZ variable wins when it names a zone of the database (":Europe/Berlin" too);
  // otherwise the zone of /etc/localtime.
  static std::mutex mu;
  static std::string cached_tz = "\x01";  // never a real value
  static const date::time_zone* cached = nullptr;
  const char* env = std::getenv("TZ");
  std::string tz = env ? env : "\x02";
  std::lock_guard lock(mu);
  if (tz == cached_tz && cached) return cached;
  const date::time_zone* z = nullptr;
  if (env) {
    std::string_view name = tz;
    if (name.starts_with(':')) name.remove_prefix(1);
    z = name.empty() ? utc_zone() : find_zone(name);
  }
  if (!z) {
    try {
      z = date::current_zone();
    } catch (const std::exception&) {
      z = nullptr;
    }
  }
  if (!z) z = utc_zone();
  cached_tz = tz;
  cached = z;
  return z;
}

// Nanosecond instants hold about +-292 years around 1970.
constexpr std::int64_t kMaxSecs = 9'223'372'035LL;

bool representable(date::sys_seconds s) {
  auto c = s.time_since_epoch().count();
  return c > -kMaxSecs && c < kMaxSecs;
}

UtcTime to_utc(date::sys_seconds s) { return UtcTime{std::chrono::duration_cast<std::chrono::nanoseconds>(s.time_since_epoch())}; }

}  // namespace

const date::time_zone* find_zone(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

const date::time_zone& local_zone() {
  if (const date::time_zone* z = g_override.load()) return *z;
  return *system_zone();
}

ScopedLocalZone::ScopedLocalZone(std::string_view name) {
  const date::time_zone* z = find_zone(name);
  if (!z) throw std::runtime_error("unknown time zone: " + std::string(name));
  if (const char* tz = std::getenv("TZ")) previous_tz_ = tz;
  ::setenv("TZ", std::string(name).c_str(), 1);
  ::tzset();
  previous_ = g_override.exchange(z);
}

ScopedLocalZone::~ScopedLocalZone() {
  g_override.store(previous_);
  if (previous_tz_) {
    ::setenv("TZ", previous_tz_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

int utc_offset_secs(UtcTime t, const date::time_zone& zone) {
  auto info = zone.get_info(std::chrono::floor<std::chrono::seconds>(t));
  return static_cast<int>(info.offset.count());
}

date::local_days local_date_of(UtcTime t, const date::time_zone& zone) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto info = zone.get_info(secs);
  return std::chrono::floor<date::days>(date::local_seconds{secs.time_since_epoch() + info.offset});
}

std::string format_rfc3339_local(UtcTime t, const date::time_zone& zone) {
  return format_rfc3339_local_secs(t, utc_offset_secs(t, zone));
}

std::string local_date_text(UtcTime t, const date::time_zone& zone) {
  auto d = local_date_of(t, zone);
  return format_date(date::sys_days{d.time_since_epoch()});
}

LocalResolution resolve_local(LocalSeconds local, const date::time_zone& zone) {
  LocalResolution r;
  auto info = zone.get_info(local);
  auto at = [&](const date::sys_info& i) { return date::sys_seconds{local.time_since_epoch() - i.offset}; };
  switch (info.result) {
    case date::local_info::unique: {
      auto s = at(info.first);
      if (!representable(s)) return r;
      r.kind = LocalResolution::Kind::Unique;
      r.earliest = r.latest = to_utc(s);
      return r;
    }
    case date::local_info::ambiguous: {
      auto a = at(info.first), b = at(info.second);
      if (!representable(a) || !representable(b)) return r;
      r.kind = LocalResolution::Kind::Ambiguous;
      r.earliest = to_utc(std::min(a, b));
      r.latest = to_utc(std::max(a, b));
      return r;
    }
    default:
      return r;
  }
}

std::optional<UtcTime> local_midnight(date::local_days day, const date::time_zone& zone) {
  auto r = resolve_local(LocalSeconds{day.time_since_epoch()}, zone);
  if (r.kind == LocalResolution::Kind::Nonexistent) return std::nullopt;
  return r.earliest;
}

}  // namespace tembrel::util
