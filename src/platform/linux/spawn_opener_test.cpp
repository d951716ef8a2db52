#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/url_opener.hpp"
#include "support/temp_dir.hpp"

namespace tembrel::platform {
namespace {

TEST(OpenInDefaultApp, TheAddressArrivesAsOneUntouchedArgument) {
  testing::TempDir dir;
  auto script = dir / "opener";
  auto out = dir / "args";
  testing::write_file(script, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + out.string() + ".tmp\"\nmv \"" +
                                  out.string() + ".tmp\" \"" + out.string() + "\"\n");
  ::chmod(script.c_str(), 0700);
  const std::string url = "https://example.org/a b?x=1;touch /tmp/pwned&y=$(id)`id`'\"";
  ASSERT_TRUE(open_in_default_app(url, script.string()));
  for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_file(out), "1|" + url + "|");
}

TEST(OpenInDefaultApp, RefusesWhatCouldBeReadAsAnOptionAndMissingOpeners) {
  EXPECT_FALSE(open_in_default_app("--help", "/bin/true"));
  EXPECT_FALSE(open_in_default_app("", "/bin/true"));
  EXPECT_FALSE(open_in_default_app("https://example.org", "/nonexistent/opener"));
}

}  // namespace
}  // namespace tembrel::platform
