// The real opener on a throw-away desktop: an address reaches the application registered for its
// scheme untouched, and a scheme nobody handles is an error rather than a silent success.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/url_opener.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

namespace tembrel::platform {
namespace {

namespace fs = std::filesystem;

// A desktop whose only registered application is a recorder for http: addresses. Each case runs in
// a fresh copy of this program, so GIO reads these folders and no others.
struct RecorderDesktop {
  testing::TempDir root{"tembrel-opener"};
  fs::path out() const { return root / "opened"; }
  RecorderDesktop() {
    auto script = root / "recorder";
    testing::write_file(script, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + out().string() + ".tmp\"\nmv \"" +
                                    out().string() + ".tmp\" \"" + out().string() + "\"\n");
    ::chmod(script.c_str(), 0700);
    testing::write_file(root / "data/applications/tembrel-test-recorder.desktop",
                        "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=" + script.string() +
                            " %u\nMimeType=x-scheme-handler/http;\n");
    testing::write_file(root / "config/mimeapps.list",
                        "[Default Applications]\nx-scheme-handler/http=tembrel-test-recorder.desktop\n");
    fs::create_directories(root / "system");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "system").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "system").c_str(), 1);
  }
  std::string wait_for_recording() const {
    testing::wait_for([&] { return fs::exists(out()); }, std::chrono::seconds{5});
    return testing::read_file(out());
  }
};

class DefaultOpener : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(DefaultOpener, TheAddressArrivesAtTheRegisteredHandlerAsOneUntouchedArgument) {
  RecorderDesktop desktop;
  const std::string url = "http://127.0.0.1:9/a?x=1;touch%20/tmp/pwned&y=$(id)`id`'\"";
  EXPECT_EXIT(
      {
        auto r = open_in_default_app(url);
        if (!r) std::_Exit(2);
        std::_Exit(desktop.wait_for_recording() == "1|" + url + "|" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DefaultOpener, AnAddressWithoutAHandlerIsAnErrorAndStartsNothing) {
  RecorderDesktop desktop;
  EXPECT_EXIT(
      {
        auto r = open_in_default_app("https://127.0.0.1:9/sign-in");
        const bool clear_error = !r && r.error().starts_with("cannot open the address: ");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::_Exit(clear_error && !fs::exists(desktop.out()) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DefaultOpener, RefusesWhatCouldBeReadAsAnOption) {
  EXPECT_FALSE(open_in_default_app("--help"));
  EXPECT_FALSE(open_in_default_app(""));
}

}  // namespace
}  // namespace tembrel::platform
