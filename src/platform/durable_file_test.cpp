#include "platform/durable_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tembrel::platform {
namespace {

namespace fs = std::filesystem;

int mode_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// The program's folders (data, logs, screenshots, the web view's): the member's alone whatever
// the umask and whatever modes they had, and never a folder of another user.
TEST(MakePrivateDir, LeavesTheFolderTheMembersAloneOrRefusesIt) {
  const mode_t old_umask = ::umask(0);
  struct Case {
    const char* what;
    std::function<bool(const fs::path&)> prepare;  // false: cannot be set up here
    int error;                                     // 0: made private
  };
  const Case cases[] = {
      {"new, with missing parents", [](const fs::path&) { return true; }, 0},
      {"there with wider modes",
       [](const fs::path& d) {
         fs::create_directories(d);
         return ::chmod(d.c_str(), 0777) == 0;
       },
       0},
      {"another user's, open to all",
       [](const fs::path& d) {
         fs::create_directories(d);
         // Only root can give a folder away; elsewhere this case cannot be set up.
         return ::chmod(d.c_str(), 0777) == 0 && ::chown(d.c_str(), 65534, 65534) == 0;
       },
       EPERM},
      {"a file in its place",
       [](const fs::path& d) {
         tembrel::testing::write_file(d, "not a folder");
         return true;
       },
       ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tembrel::testing::TempDir tmp;
    const fs::path dir = tmp / "a" / "b" / "io.tembrel.app";
    if (!c.prepare(dir)) {
      std::fprintf(stderr, "skipped %s: cannot be set up here\n", c.what);
      continue;
    }
    const int before = mode_of(dir);
    auto made = make_private_dir(dir);
    if (c.error == 0) {
      ASSERT_TRUE(made) << made.error().text;
      EXPECT_EQ(mode_of(dir), 0700);
      if (before == -1) {
        EXPECT_EQ(mode_of(tmp / "a" / "b"), 0700) << "a parent it made";
      }
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().os_error, c.error) << made.error().text;
      EXPECT_EQ(mode_of(dir), before) << "left as it was";
    }
  }
  ::umask(old_umask);
}

}  // namespace
}  // namespace tembrel::platform
