// Downloading and installing an update against the stand-in's feed: a package signed with the
// real minisign tool and a key made for the test, installed into a folder of the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/dispatcher.hpp"
#include "app/testing/app_fixture.hpp"
#include "app/update_feed.hpp"
#include "crash/client.hpp"
#include "shell/app_core.hpp"
#include "support/dev_service.hpp"
#include "support/wait_for.hpp"
#include "util/base64.hpp"
#include "util/crypto.hpp"
#include "util/log.hpp"

namespace tembrel::app {
namespace {

using namespace std::chrono_literals;
using tembrel::testing::read_file;
using tembrel::testing::write_file;

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A throw-away signing key, a package of two program files, and its signatures.
struct SignedPackage {
  tembrel::testing::TempDir dir{"tembrel-update"};
  std::string public_key;  // the key file's text in base64, as the build setting carries it
  std::string package;
  std::string random_part = [] {
    auto bytes = util::random_bytes(200'000);  // incompressible: the package arrives in many pieces
    return std::string(bytes.begin(), bytes.end());
  }();

  SignedPackage() {
    const auto d = dir.path().string();
    EXPECT_EQ(run("minisign -G -W -p " + d + "/key.pub -s " + d + "/key.sec"), 0) << "minisign is not installed";
    public_key = util::base64_encode(read_file(dir / "key.pub"));
    write_file(dir / "files" / "Tembrel", "#!/bin/sh\necho new program\n" + random_part);
    write_file(dir / "files" / "tembrel-helper", "new helper\n");
    ::chmod((dir / "files" / "Tembrel").c_str(), 0755);
    EXPECT_EQ(run("tar -C " + d + "/files -czf " + d + "/pkg.tar.gz Tembrel tembrel-helper"), 0);
    package = read_file(dir / "pkg.tar.gz");
  }
  // The signature file's text in base64, as the feed carries it; `legacy` signs the data itself
  // rather than its hash. The trusted comment is the one the release signing writes, unless
  // another is given (none: the tool's own).
  std::string sign(const std::string& data, bool legacy,
                   const std::optional<std::string>& comment = "tembrel 1.0.37 tembrel-1.0.37-x86_64.tar.gz") {
    const auto d = dir.path().string();
    write_file(dir / "signed.bin", data);
    std::filesystem::remove(dir / "signed.bin.minisig");
    EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + d + "/key.sec -m " + d +
                  "/signed.bin -x " + d + "/signed.bin.minisig" + (comment ? " -t '" + *comment + "'" : "")),
              0);
    return util::base64_encode(read_file(dir / "signed.bin.minisig"));
  }
};

// Made once: key generation and signing take the real tool a moment each.
SignedPackage& shared_package() {
  static SignedPackage p;
  return p;
}

class UpdateInstall : public ::testing::Test {
 protected:
  UpdateInstall() {
    write_file(install_dir / "Tembrel", "old program\n");
    write_file(install_dir / "tembrel-helper", "old helper\n");
  }

  // `tasks`: each command runs on a thread of its own, as the program runs them.
  std::unique_ptr<testing::AppFixture> make_app(const std::string& public_key, bool tasks = false, DownloadLimits limits = {}) {
    shell::headless::HeadlessOptions o;
    commands::CommandEnv env;
    if (tasks) {
      env.spawn = [this](std::function<void()> work) {
        std::lock_guard lock(tasks_mu_);
        tasks_.emplace_back(std::move(work));
      };
    }
    o.command_handler = commands::make_command_handler(commands::program_command_table(), env);
    o.plugins.push_back(shell::plugins::updater(std::make_shared<FeedUpdater>(
        shell::UpdaterConfig{service.origin() + "/updates/latest.json", public_key}, "1.0.36", install_dir.path(),
        limits)));
    auto f = std::make_unique<testing::AppFixture>(std::move(o));
    f->window("main");
    return f;
  }
  void offer(const std::string& version, const std::string& signature, const std::string& package, bool with_length) {
    service.control("updates", nlohmann::json{{"version", version},
                                              {"signature", signature},
                                              {"packageBase64", util::base64_encode(package)},
                                              {"withLength", with_length}}
                                   .dump());
  }
  // Starts the command; the answer, if any, comes in the future.
  std::future<shell::headless::PageAnswer> start(testing::AppFixture& f) {
    return f.backend().invoke("main", "cmd_download_and_install");
  }
  std::vector<nlohmann::json> progress(testing::AppFixture& f) {
    std::vector<nlohmann::json> out;
    for (const auto& e : f.backend().emitted())
      if (e.event == "update-progress") out.push_back(nlohmann::json::parse(e.payload.dump()));
    return out;
  }
  bool untouched() {
    return read_file(install_dir / "Tembrel") == "old program\n" && read_file(install_dir / "tembrel-helper") == "old helper\n";
  }

  tembrel::testing::DevService service;
  tembrel::testing::TempDir install_dir{"tembrel-install"};
  SignedPackage& pkg = shared_package();
  // The commands' tasks: joined first, while the service still answers.
  std::mutex tasks_mu_;
  std::vector<std::jthread> tasks_;
};

TEST_F(UpdateInstall, ASignedPackageIsInstalledWithProgressAddingUpToItsSize) {
  struct Case {
    const char* what;
    bool legacy_signature;
    bool with_length;
  };
  for (const Case c : {Case{"prehashed signature, with length", false, true},
                       Case{"legacy signature, without length", true, false}}) {
    SCOPED_TRACE(c.what);
    write_file(install_dir / "Tembrel", "old program\n");
    auto f = make_app(pkg.public_key);
    offer("1.0.37", pkg.sign(pkg.package, c.legacy_signature), pkg.package, c.with_length);
    log::LogCapture logs;
    auto answer = start(*f);
    ASSERT_TRUE(f->app().core()->restart_requested());
    EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout) << "a restart leaves the call unanswered";

    const auto events = progress(*f);
    ASSERT_GT(events.size(), 2u);
    std::uint64_t last = 0;
    for (const auto& e : events) {
      EXPECT_EQ(e["total"], c.with_length ? pkg.package.size() : 0u);
      EXPECT_GT(e["downloaded"].get<std::uint64_t>(), last);
      last = e["downloaded"];
    }
    EXPECT_EQ(last, pkg.package.size());
    EXPECT_EQ(logs.messages("tembrel_lib::app::commands"),
              (std::vector<std::string>{"[updater] downloading update 1.0.37", "[updater] download complete, installing",
                                        "[updater] update installed \u2014 restarting"}));
    EXPECT_EQ(read_file(install_dir / "Tembrel"), "#!/bin/sh\necho new program\n" + pkg.random_part);
    EXPECT_EQ(read_file(install_dir / "tembrel-helper"), "new helper\n");
    struct stat st{};
    ASSERT_EQ(::stat((install_dir / "Tembrel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_dir.path()), {}), 2)
        << "nothing is left beside the program's files";
  }
}

TEST_F(UpdateInstall, NothingNewerIsNullWithoutAnEventOrALine) {
  auto f = make_app(pkg.public_key);
  offer("1.0.36", "", pkg.package, true);
  log::LogCapture logs;
  auto got = start(*f).get();
  EXPECT_TRUE(got.ok);
  EXPECT_TRUE(got.value.is_null());
  EXPECT_TRUE(progress(*f).empty());
  EXPECT_TRUE(logs.messages("tembrel_lib::app::commands").empty());
  EXPECT_FALSE(f->app().core()->restart_requested());
}

TEST_F(UpdateInstall, AMissingPackageIsTheStatusTextAndACrashReport) {
  auto client = crash::Client::start({.dsn = "http://key@127.0.0.1:" + std::to_string(service.port()) + "/7",
      .clock = util::system_clock()});
  ASSERT_TRUE(client) << client.error().message;
  auto f = make_app(pkg.public_key);
  f->process().crash_reports = *client;
  offer("1.0.37", pkg.sign(pkg.package, false), pkg.package, true);
  service.control("script", R"({"path":"/updates/tembrel-1.0.37-x86_64.tar.gz","status":404,"raw":"gone"})");
  auto got = start(*f).get();
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.value, "`Download request failed with status: 404 Not Found`");
  EXPECT_TRUE(progress(*f).empty()) << "a refused answer's body is not the package";
  ASSERT_TRUE((*client)->flush(10s));
  const auto events = nlohmann::json::parse(service.control_get("crash/events").body)["events"];
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"]["level"], "error");
  EXPECT_EQ(events[0]["event"]["message"]["formatted"],
            "Update install failed: `Download request failed with status: 404 Not Found`");
  EXPECT_TRUE(untouched());
}

TEST_F(UpdateInstall, ATamperedOrForeignPackageIsRefusedAndNothingInstalled) {
  SignedPackage other;  // another key
  std::string tampered = pkg.package;
  tampered[tampered.size() / 2] ^= 0x01;
  // A trusted comment changed after signing.
  auto relabelled = [&] {
    auto text = util::base64_decode(pkg.sign(pkg.package, false));
    std::string s(text->begin(), text->end());
    s.replace(s.find("tembrel 1.0.37"), 14, "tembrel 9.9.99");
    return util::base64_encode(s);
  };
  struct Case {
    const char* what;
    std::string signature;
    std::string served;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a byte changed", pkg.sign(pkg.package, false), tampered, "the update's signature does not match its package"},
      {"a byte changed, legacy signature", pkg.sign(pkg.package, true), tampered,
       "the update's signature does not match its package"},
      {"signed by another key", other.sign(pkg.package, false), pkg.package,
       "the update was signed with another key than this build's"},
      {"trusted comment changed", relabelled(), pkg.package,
       "the update's trusted comment was not signed by this build's key"},
      {"no signature", "", pkg.package, "the update's signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = make_app(pkg.public_key);
    offer("1.0.37", c.signature, c.served, true);
    log::LogCapture logs;
    auto got = start(*f).get();
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value, c.error);
    EXPECT_TRUE(logs.contains("[updater] download complete, installing"));
    EXPECT_FALSE(f->app().core()->restart_requested());
    EXPECT_TRUE(untouched());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_dir.path()), {}), 2);
  }
}

// A valid signature of one release does not carry another: its trusted comment names the version
// and the package file it was made for, and a feed that offers it for anything else is refused.
TEST_F(UpdateInstall, ASignatureMadeForAnotherReleaseIsRefusedAndNothingInstalled) {
  struct Case {
    const char* what;
    std::string offered;
    std::optional<std::string> comment;
  };
  const std::vector<Case> cases = {
      {"an older package offered as a newer version", "9.9.9", "tembrel 1.0.37 tembrel-1.0.37-x86_64.tar.gz"},
      {"signed for another file", "1.0.37", "tembrel 1.0.37 tembrel-1.0.37-aarch64.tar.gz"},
      {"signed for another version of the same name", "1.0.37", "tembrel 1.0.38 tembrel-1.0.37-x86_64.tar.gz"},
      {"the version alone", "1.0.37", "tembrel 1.0.37"},
      {"more after the file", "1.0.37", "tembrel 1.0.37 tembrel-1.0.37-x86_64.tar.gz x"},
      {"another product's word", "1.0.37", "other 1.0.37 tembrel-1.0.37-x86_64.tar.gz"},
      {"the signing tool's own comment", "1.0.37", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = make_app(pkg.public_key);
    const std::string signature = pkg.sign(pkg.package, false, c.comment);
    offer(c.offered, signature, pkg.package, true);
    auto answer = start(*f);
    // An installed package restarts the program, and the call is never answered.
    ASSERT_FALSE(f->app().core()->restart_requested()) << "installed";
    auto got = answer.get();
    EXPECT_FALSE(got.ok);
    const std::string expected = "tembrel " + c.offered + " tembrel-" + c.offered + "-x86_64.tar.gz";
    ASSERT_TRUE(got.value.is_string()) << got.value.dump();
    const auto text = got.value.get<std::string>();
    EXPECT_TRUE(text.starts_with("the update's signature is for another release: its trusted comment is '")) << text;
    EXPECT_TRUE(text.ends_with("', not '" + expected + "'")) << text;
    if (c.comment) {
      EXPECT_NE(text.find("'" + *c.comment + "'"), std::string::npos) << text;
    }
    EXPECT_TRUE(untouched());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_dir.path()), {}), 2);
  }
}

// A package bigger than the ceiling, announced or not, and one that takes longer than the
// download's deadline are stopped with their own error, and nothing is installed.
TEST_F(UpdateInstall, AnOversizedOrEndlessDownloadStopsWithAClearError) {
  struct Case {
    const char* what;
    DownloadLimits limits;
    bool with_length;
    int piece_delay_ms;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a declared length over the ceiling", {100'000, 30s}, true, 0, "the update package is larger than 100000 bytes"},
      {"no length, more bytes than the ceiling", {100'000, 30s}, false, 0,
       "the update package is larger than 100000 bytes"},
      {"slower than the deadline", {DownloadLimits{}.max_package_bytes, 1s}, true, 200,
       "the update download did not finish within its time limit (1 s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = make_app(pkg.public_key, false, c.limits);
    offer("1.0.37", pkg.sign(pkg.package, false), pkg.package, c.with_length);
    service.control("updates", nlohmann::json{{"pieceDelayMs", c.piece_delay_ms}}.dump());
    auto answer = start(*f);
    ASSERT_FALSE(f->app().core()->restart_requested()) << "installed";
    auto got = answer.get();
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value, c.error);
    std::uint64_t downloaded = 0;
    for (const auto& e : progress(*f)) downloaded = e["downloaded"];
    EXPECT_LE(downloaded, c.limits.max_package_bytes);
    EXPECT_TRUE(untouched());
  }
}

TEST_F(UpdateInstall, APackageWithAnythingButPlainFilesIsRefusedWhole) {
  const auto d = pkg.dir.path().string();
  struct Case {
    const char* what;
    const char* make;  // run in the package's files folder
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a link", "ln -sf /etc/passwd link && tar -czf ../odd.tar.gz Tembrel link",
       "the update package holds an entry that cannot be installed: link"},
      {"a folder", "mkdir -p lib && echo x > lib/x && tar -czf ../odd.tar.gz Tembrel lib",
       "the update package holds an entry that cannot be installed: lib/"},
      {"a path out of the folder", "tar -czf ../odd.tar.gz --transform 's,^Tembrel$,../Tembrel,' Tembrel",
       "the update package holds an entry that cannot be installed: ../Tembrel"},
      {"not an archive", "(echo plain > ../odd.tar.gz)", "the update package is not a complete gzip archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(run("cd " + d + "/files && " + c.make), 0);
    const std::string odd = read_file(pkg.dir / "odd.tar.gz");
    auto f = make_app(pkg.public_key);
    offer("1.0.37", pkg.sign(odd, false), odd, true);
    auto got = start(*f).get();
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value, c.error);
    EXPECT_TRUE(untouched());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_dir.path()), {}), 2);
  }
}

TEST_F(UpdateInstall, OneDownloadAtATime) {
  auto f = make_app(pkg.public_key, /*tasks=*/true);
  offer("1.0.37", pkg.sign(pkg.package, false), pkg.package, true);
  service.control("script", R"({"path":"/updates/tembrel-1.0.37-x86_64.tar.gz","status":404,"delay_ms":1500,"count":2})");
  auto first = start(*f);
  // Wait until the first one is fetching its package.
  tembrel::testing::wait_for(
      [&] {
        const auto r = service.control_get("requests?path=/updates/tembrel-1.0.37-x86_64.tar.gz");
        return nlohmann::json::parse(r.body)["requests"].size() == 1;
      },
      5s);
  auto second = start(*f).get();
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, "an update is already being downloaded");
  EXPECT_EQ(first.get().value, "`Download request failed with status: 404 Not Found`");
  // Once it has ended, the next request runs again.
  EXPECT_EQ(start(*f).get().value, "`Download request failed with status: 404 Not Found`");
}

}  // namespace
}  // namespace tembrel::app
