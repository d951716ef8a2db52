// Version texts as the feed gives them, and their order.
#include "app/update_feed.hpp"

#include <gtest/gtest.h>

namespace tembrel::app {
namespace {

TEST(SemVer, ReadsReleasesPreReleasesAndBuildsAndRefusesTheRest) {
  for (const char* ok : {"1.0.36", "v1.0.36", "0.0.0", "1.2.3-rc.1", "1.2.3-alpha-1.x", "1.2.3+build.5", "1.2.3-rc.1+b"})
    EXPECT_TRUE(parse_semver(ok)) << ok;
  for (const char* bad : {"", "1.0", "1.0.36.1", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1.0.x", "1.0.0-a..b", " 1.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(SemVer, OrdersAsTheVersioningRulesSay) {
  // Each one comes before the next.
  const std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                              "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
                                              "1.0.9",        "1.0.10",        "1.2.0",      "2.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto a = *parse_semver(ascending[i]);
    const auto b = *parse_semver(ascending[i + 1]);
    EXPECT_LT(compare_semver(a, b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_semver(b, a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0+build.1"), *parse_semver("v1.0.0")), 0) << "build metadata does not count";
}

}  // namespace
}  // namespace tembrel::app
