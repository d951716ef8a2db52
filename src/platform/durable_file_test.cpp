#include "platform/durable_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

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
      {"a link to another folder",
       [](const fs::path& d) {
         fs::create_directories(d.parent_path() / "other");
         fs::create_symlink(d.parent_path() / "other", d);
         return true;
       },
       ELOOP},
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

// Every entry below `top` (links not followed) with its mode and owner: what a refusal must leave as it was.
std::map<std::string, std::string> snapshot(const fs::path& top) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    out[e.path().string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_gid);
  }
  return out;
}

bool give_away(const fs::path& p) { return ::lchown(p.c_str(), 65534, 65534) == 0; }

// The log folder's chain from the member's state folder down: the state folder as the member names
// it, links included, but theirs and closed to others; below it no link is followed, no folder of
// another user is entered, and the program's folders end up 0700.
TEST(MakePrivateDir, EveryFolderFromTheMembersBaseFolderDownIsTheirsAndNoneIsALink) {
  struct Case {
    const char* what;
    std::function<bool(const fs::path& root, const fs::path& top)> prepare;  // false: cannot be set up here
    int error;                                                               // 0: made private
    const char* says;                                                        // part of the refusal's text
  };
  const auto app = [](const fs::path& root) { return root / "io.tembrel.app"; };
  const Case cases[] = {
      {"nothing there yet", [](const fs::path&, const fs::path&) { return true; }, 0, ""},
      {"the program's folder left open to all",
       [&](const fs::path& root, const fs::path&) {
         fs::create_directories(app(root));
         return ::chmod(root.c_str(), 0755) == 0 && ::chmod(app(root).c_str(), 0777) == 0;
       },
       0, ""},
      {"the member's folder, group-writable for their own group",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root);
         return ::chown(root.c_str(), ::geteuid(), ::getegid()) == 0 && ::chmod(root.c_str(), 0775) == 0;
       },
       0, ""},
      {"the member's folder reached through a link",
       [](const fs::path& root, const fs::path& top) {
         fs::create_directories(top / "elsewhere");
         fs::create_symlink(top / "elsewhere", root);
         return ::chmod((top / "elsewhere").c_str(), 0700) == 0;
       },
       0, ""},
      {"the member's folder open to all",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root);
         return ::chmod(root.c_str(), 0777) == 0;
       },
       EPERM, "may be written by other users"},
      {"the member's folder, group-writable for another group",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root);
         return ::chmod(root.c_str(), 0775) == 0 && ::chown(root.c_str(), ::geteuid(), 65534) == 0;
       },
       EPERM, "may be written by other users"},
      {"another user's state folder",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root);
         return give_away(root);
       },
       EPERM, "belongs to another user"},
      {"another user's program folder, open to all",
       [&](const fs::path& root, const fs::path&) {
         fs::create_directories(app(root));
         return ::chmod(app(root).c_str(), 0777) == 0 && give_away(app(root));
       },
       EPERM, "belongs to another user"},
      {"a link in place of the log folder",
       [&](const fs::path& root, const fs::path& top) {
         fs::create_directories(top / "documents");
         fs::create_directories(app(root));
         fs::create_symlink(top / "documents", app(root) / "logs");
         return ::chmod((top / "documents").c_str(), 0755) == 0 && ::chmod(app(root).c_str(), 0700) == 0;
       },
       ELOOP, "is a link"},
      {"a link in place of the program's folder",
       [&](const fs::path& root, const fs::path& top) {
         fs::create_directories(top / "documents");
         fs::create_directories(root);
         fs::create_symlink(top / "documents", app(root));
         return true;
       },
       ELOOP, "is a link"},
      {"a file in place of the log folder",
       [&](const fs::path& root, const fs::path&) {
         tembrel::testing::write_file(app(root) / "logs", "not a folder");
         return ::chmod(app(root).c_str(), 0700) == 0;
       },
       ENOTDIR, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tembrel::testing::TempDir tmp;
    const fs::path root = tmp / "state";
    const fs::path logs = app(root) / "logs";
    if (!c.prepare(root, tmp.path())) {
      std::fprintf(stderr, "skipped %s: cannot be set up here\n", c.what);
      continue;
    }
    const auto before = snapshot(tmp.path());
    const mode_t old_umask = ::umask(0);  // a careless session's
    auto made = make_private_dir(logs, root);
    ::umask(old_umask);
    if (c.error == 0) {
      ASSERT_TRUE(made) << made.error().text;
      EXPECT_EQ(mode_of(app(root)), 0700);
      EXPECT_EQ(mode_of(logs), 0700);
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().os_error, c.error) << made.error().text;
      EXPECT_NE(made.error().text.find(c.says), std::string::npos) << made.error().text;
      EXPECT_EQ(snapshot(tmp.path()), before) << "nothing made or changed at or below the refused folder";
    }
  }
  EXPECT_EQ(make_private_dir("/elsewhere/logs", "/home/member/.local/state").error().os_error, EINVAL);
}

}  // namespace
}  // namespace tembrel::platform
