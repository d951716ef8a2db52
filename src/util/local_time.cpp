#include "util/local_time.hpp"

#include <date/tz.h>
// The POSIX rule header names hh_mm_ss unqualified under using-directives for both date and
// std::chrono, which C++20 makes ambiguous; give date's a name of its own there.
namespace date {
template <class Duration>
using hh_mm_ss_of_date = hh_mm_ss<Duration>;
}
#define hh_mm_ss hh_mm_ss_of_date
#include <date/ptz.h>
#undef hh_mm_ss
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "util/log.hpp"
#include "util/time_text.hpp"

namespace tembrel::util {

namespace {

const date::time_zone* utc_db_zone() {
  static const date::time_zone* const z = find_zone("Etc/UTC") ? find_zone("Etc/UTC") : find_zone("UTC");
  return z;
}

// "…/zoneinfo/Europe/Berlin" (or "…/zoneinfo/posix/Europe/Berlin") -> the database zone.
const date::time_zone* zone_from_path_text(std::string_view path) {
  const auto at = path.rfind("zoneinfo/");
  if (at == std::string_view::npos) return nullptr;
  std::string_view name = path.substr(at + 9);
  if (name.starts_with("posix/")) name.remove_prefix(6);
  if (name.empty()) return nullptr;
  return find_zone(name);
}

// The POSIX rule a version 2+ zone file carries on its last line, for times past its table.
std::optional<Zone> zone_from_file_footer(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() < 6 || data.compare(0, 4, "TZif") != 0 || data[4] < '2' || data.back() != '\n')
    return std::nullopt;
  const auto open = data.rfind('\n', data.size() - 2);
  if (open == std::string::npos) return std::nullopt;
  const std::string rule = data.substr(open + 1, data.size() - open - 2);
  if (rule.empty()) return std::nullopt;
  return Zone::parse(rule);
}

// A zone file named by path: by the folder it lies in when that is a zoneinfo folder (the link
// target first), else by its content.
std::optional<Zone> zone_from_file(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::is_symlink(file, ec)) {
    const auto target = std::filesystem::read_symlink(file, ec);
    if (!ec)
      if (const auto* z = zone_from_path_text(target.string())) return Zone(*z);
    const auto real = std::filesystem::canonical(file, ec);
    if (!ec)
      if (const auto* z = zone_from_path_text(real.string())) return Zone(*z);
  } else if (const auto* z = zone_from_path_text(file.string())) {
    return Zone(*z);
  }
  return zone_from_file_footer(file);
}

// What tells one state of the zone file from another: link target, device, inode, time, size.
std::string file_identity(const std::filesystem::path& file) {
  std::string id;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    id = "L" + std::filesystem::read_symlink(file, ec).string() + "|";
    if (::stat(file.c_str(), &st) != 0) return id + "dangling";
  }
  id += std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  return id;
}

// The zone the TZ variable names, as the C library reads it.
Zone zone_of_tz_variable(const std::string& tz) {
  std::optional<Zone> z;
  std::string_view text = tz;
  if (text.starts_with(':')) text.remove_prefix(1);
  if (text.empty()) {
    z = Zone::utc();
  } else if (text.starts_with('/')) {
    z = zone_from_file(std::filesystem::path(std::string(text)));
  } else {
    z = Zone::parse(text);
  }
  // The C library takes a TZ it cannot read for UTC.
  return z ? *z : Zone::utc();
}

// Nanosecond instants hold about +-292 years around 1970.
constexpr std::int64_t kMaxSecs = 9'223'372'035LL;

bool representable(date::sys_seconds s) {
  auto c = s.time_since_epoch().count();
  return c > -kMaxSecs && c < kMaxSecs;
}

UtcTime to_utc(date::sys_seconds s) { return UtcTime{std::chrono::duration_cast<std::chrono::nanoseconds>(s.time_since_epoch())}; }

}  // namespace

std::optional<Zone> Zone::parse(std::string_view tz) {
  if (tz.starts_with(':')) tz.remove_prefix(1);
  if (tz.empty()) return std::nullopt;
  if (const auto* z = find_zone(tz)) return Zone(*z);
  try {
    Zone out;
    out.rule_ = std::make_shared<const Posix::time_zone>(std::string(tz));
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Zone Zone::utc() {
  if (const auto* z = utc_db_zone()) return Zone(*z);
  Zone out;
  out.rule_ = std::make_shared<const Posix::time_zone>(std::string("UTC0"));
  return out;
}

date::sys_info Zone::info(date::sys_seconds t) const { return db_ ? db_->get_info(t) : rule_->get_info(t); }

date::local_info Zone::info(LocalSeconds t) const { return db_ ? db_->get_info(t) : rule_->get_info(t); }

std::string Zone::name() const { return db_ ? std::string(db_->name()) : rule_->name(); }

ZoneFileWatch::ZoneFileWatch(std::filesystem::path file, SteadyNow steady)
    : file_(std::move(file)), steady_(steady ? std::move(steady) : SteadyNow([] { return std::chrono::steady_clock::now(); })) {}

Zone ZoneFileWatch::current() {
  std::lock_guard lock(mu_);
  const auto now = steady_();
  if (zone_ && checked_at_ && now - *checked_at_ < std::chrono::seconds{1}) return *zone_;
  checked_at_ = now;
  auto id = file_identity(file_);
  if (zone_ && id == identity_) return *zone_;
  std::optional<Zone> z = zone_from_file(file_);
  if (!z) {
    // No readable zone file: what the database itself finds (/etc/timezone), else UTC.
    try {
      z = Zone(*date::current_zone());
    } catch (const std::exception&) {
      z = Zone::utc();
    }
  }
  if (zone_ && !(*z == *zone_)) changed_ = true;
  identity_ = std::move(id);
  zone_ = std::move(z);
  return *zone_;
}

bool ZoneFileWatch::take_changed() {
  std::lock_guard lock(mu_);
  return std::exchange(changed_, false);
}

const date::time_zone* find_zone(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

LocalZone::LocalZone(std::filesystem::path zone_file) : zone_file_(std::move(zone_file)) {}

Zone LocalZone::current() {
  if (const char* env = std::getenv("TZ")) {
    // Cached by its text.
    std::lock_guard lock(tz_mu_);
    if (!tz_zone_ || tz_text_ != env) {
      tz_zone_ = zone_of_tz_variable(env);
      tz_text_ = env;
    }
    return *tz_zone_;
  }
  Zone z = zone_file_.current();
  if (zone_file_.take_changed()) {
    // The C library (and with it SQLite's 'localtime') reads the zone file again on tzset().
    ::tzset();
    log::info("tembrel_lib::util::local_time", "[time] local time zone is now {}", z.name());
  }
  return z;
}

int utc_offset_secs(UtcTime t, const Zone& zone) {
  auto info = zone.info(std::chrono::floor<std::chrono::seconds>(t));
  return static_cast<int>(info.offset.count());
}

date::local_days local_date_of(UtcTime t, const Zone& zone) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto info = zone.info(secs);
  return std::chrono::floor<date::days>(date::local_seconds{secs.time_since_epoch() + info.offset});
}

std::string format_rfc3339_local(UtcTime t, const Zone& zone) {
  return format_rfc3339_local_secs(t, utc_offset_secs(t, zone));
}

std::string local_date_text(UtcTime t, const Zone& zone) {
  auto d = local_date_of(t, zone);
  return format_date(date::sys_days{d.time_since_epoch()});
}

LocalResolution resolve_local(LocalSeconds local, const Zone& zone) {
  LocalResolution r;
  auto info = zone.info(local);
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

std::optional<UtcTime> local_midnight(date::local_days day, const Zone& zone) {
  auto r = resolve_local(LocalSeconds{day.time_since_epoch()}, zone);
  if (r.kind == LocalResolution::Kind::Nonexistent) return std::nullopt;
  return r.earliest;
}

}  // namespace tembrel::util
