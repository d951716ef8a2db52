#include "shell/app_url.hpp"

#include <gtest/gtest.h>

namespace tembrel::shell {
namespace {

// What counts as a page of the program's own decides what loads in its windows, which pages hear
// its events, what its scheme answers and where a page may go: a look-alike must never pass.
TEST(IsAppUrl, TakesTheOriginAloneOrWithAPathAndNothingElse) {
  struct Case {
    const char* uri;
    bool own;
  } cases[] = {
      {"tembrel://localhost", true},
      {"tembrel://localhost/", true},
      {"tembrel://localhost/index.html", true},
      {"tembrel://localhost/idle?idle_secs=90&reason=PROMPT", true},
      {"tembrel://localhost/welcome#top", true},
      {"tembrel://localhost//example.org/x", true},  // a path of ours, however it reads
      {"tembrel://localhost/../etc/passwd", true},   // the asset table answers the path, not the file system
      {"tembrel://localhost?x=1", false},            // a query or fragment needs a path before it
      {"tembrel://localhost#top", false},
      {"tembrel://localhost.example.org/", false},   // look-alike hosts
      {"tembrel://localhostx/", false},
      {"tembrel://localhost:8080/", false},
      {"tembrel://user@localhost/", false},
      {"tembrel://127.0.0.1/", false},
      {"tembrel://example.org/tembrel://localhost/", false},
      {"tembrelx://localhost/", false},  // look-alike schemes
      {"xtembrel://localhost/", false},
      {"tembrel:/localhost/", false},
      {"tembrel:localhost/", false},
      {"http://localhost/", false},
      {"https://example.org/?next=tembrel://localhost/", false},
      {"TEMBREL://localhost/", false},  // compared as written: case counts
      {"tembrel://LOCALHOST/", false},
      {" tembrel://localhost/", false},
      {"tembrel://localhos", false},
      {"tembrel://", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_url(c.uri), c.own) << '"' << c.uri << '"';
}

TEST(AppUrl, MakesAddressesOfTheProgramsOwn) {
  struct Case {
    const char* path;
    const char* url;
  } cases[] = {
      {"index.html", "tembrel://localhost/index.html"},
      {"/welcome?x=1", "tembrel://localhost/welcome?x=1"},
      {"", "tembrel://localhost/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_url(c.path), c.url) << c.path;
    EXPECT_TRUE(is_app_url(app_url(c.path))) << c.path;
  }
}

}  // namespace
}  // namespace tembrel::shell
