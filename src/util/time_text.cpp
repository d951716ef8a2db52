#include "util/time_text.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace tembrel::util {

namespace {

using std::chrono::floor;
using std::chrono::nanoseconds;
using std::chrono::seconds;

struct Parts {
  date::year_month_day ymd;
  date::hh_mm_ss<seconds> hms;
  std::int64_t nanos;  // 0..999,999,999
};

Parts split(UtcTime t) {
  auto secs = floor<seconds>(t);
  auto day = floor<date::days>(secs);
  return Parts{date::year_month_day{day}, date::hh_mm_ss<seconds>{secs - day}, (t - secs).count()};
}

std::string date_part(const date::year_month_day& d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

std::string time_part(const date::hh_mm_ss<seconds>& h) {
  return fmt::format("{:02}:{:02}:{:02}", h.hours().count(), h.minutes().count(), h.seconds().count());
}

// "", ".250", ".000001", ".123456789": the fewest of 0/3/6/9 digits that are exact.
std::string fraction_part(std::int64_t nanos) {
  if (nanos == 0) return {};
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

std::optional<date::year_month_day> date_at(std::string_view s) {
  int y, m, d;
  if (s.size() < 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, m) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)}, date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

}  // namespace

std::string TimeTextError::message() const {
  return fmt::format("invalid {} text `{}`", is_date ? "date" : "time", input);
}

std::string format_rfc3339_secs(UtcTime t) {
  Parts p = split(t);
  return date_part(p.ymd) + "T" + time_part(p.hms) + "Z";
}

std::string format_rfc3339_offset(UtcTime t) {
  Parts p = split(t);
  return date_part(p.ymd) + "T" + time_part(p.hms) + fraction_part(p.nanos) + "+00:00";
}

std::string format_rfc3339_local_secs(UtcTime t, int offset_secs) {
  // An offset is written in whole minutes; the local time shown matches the offset written.
  int offset_min = offset_secs / 60;
  auto local = floor<seconds>(t) + std::chrono::minutes{offset_min};
  Parts p = split(UtcTime{local});
  std::string out = date_part(p.ymd) + "T" + time_part(p.hms);
  if (offset_min == 0) return out + "Z";
  int a = std::abs(offset_min);
  return out + fmt::format("{}{:02}:{:02}", offset_min < 0 ? '-' : '+', a / 60, a % 60);
}

std::string format_utc_display(UtcTime t) {
  Parts p = split(t);
  return date_part(p.ymd) + " " + time_part(p.hms) + fraction_part(p.nanos) + " UTC";
}

std::string format_date(date::year_month_day d) { return date_part(d); }
std::string format_date(date::sys_days d) { return date_part(date::year_month_day{d}); }

std::expected<UtcTime, TimeTextError> parse_rfc3339(std::string_view s) {
  auto bad = [&] { return std::unexpected(TimeTextError{std::string(s), false}); };
  auto ymd = date_at(s);
  if (!ymd || s.size() < 20) return bad();
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return bad();
  int hh, mm, ss;
  if (!digits(s, 11, 2, hh) || s[13] != ':' || !digits(s, 14, 2, mm) || s[16] != ':' || !digits(s, 17, 2, ss))
    return bad();
  if (hh > 23 || mm > 59 || ss > 59) return bad();
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    int scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past nanoseconds are dropped.
      nanos += (s[pos] - '0') * static_cast<std::int64_t>(scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  if (pos >= s.size()) return bad();
  int offset_min = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
      return bad();
    if (oh > 23 || om > 59) return bad();
    offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  // Keep the result inside what nanoseconds since 1970 can hold.
  auto secs = date::sys_days{*ymd}.time_since_epoch() + std::chrono::hours{hh} + std::chrono::minutes{mm} +
              seconds{ss} - std::chrono::minutes{offset_min};
  auto secs_count = std::chrono::duration_cast<seconds>(secs).count();
  if (secs_count <= -9'223'372'036LL || secs_count >= 9'223'372'036LL) return bad();
  return UtcTime{std::chrono::duration_cast<nanoseconds>(secs) + nanoseconds{nanos}};
}

std::expected<date::year_month_day, TimeTextError> parse_date(std::string_view text) {
  auto ymd = date_at(text);
  if (!ymd || text.size() != 10) return std::unexpected(TimeTextError{std::string(text), true});
  return *ymd;
}

}  // namespace tembrel::util
