#include "util/testing/scoped_local_zone.hpp"

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "util/local_time.hpp"

namespace tembrel::util {

ScopedLocalZone::ScopedLocalZone(std::string_view name) {
  if (!Zone::parse(name)) throw std::runtime_error("unknown time zone: " + std::string(name));
  if (const char* tz = std::getenv("TZ")) previous_tz_ = tz;
  ::setenv("TZ", std::string(name).c_str(), 1);
  ::tzset();
}

ScopedLocalZone::~ScopedLocalZone() {
  if (previous_tz_) {
    ::setenv("TZ", previous_tz_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace tembrel::util
