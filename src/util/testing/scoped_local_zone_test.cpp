#include "util/testing/scoped_local_zone.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>

#include "util/local_time.hpp"

namespace tembrel::util {
namespace {

TEST(LocalTime, ScopedZoneRestoresThePreviousOne) {
  LocalZone local;
  const std::string before = local.current().name();
  {
    ScopedLocalZone a("Asia/Kolkata");
    {
      ScopedLocalZone b("Europe/Berlin");
      EXPECT_EQ(local.current().name(), "Europe/Berlin");
      // The C library follows, for code that asks it (SQLite's 'localtime').
      std::time_t t = 1'720'612'800;  // 2024-07-10T12:00:00Z
      std::tm tm{};
      localtime_r(&t, &tm);
      EXPECT_EQ(tm.tm_hour, 14);
    }
    EXPECT_EQ(local.current().name(), "Asia/Kolkata");
  }
  EXPECT_EQ(local.current().name(), before);
  EXPECT_THROW(ScopedLocalZone("Nowhere/Atlantis"), std::runtime_error);
  EXPECT_EQ(find_zone("Nowhere/Atlantis"), nullptr);
}

}  // namespace
}  // namespace tembrel::util
