#include "app/privacy.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "app/settings_manifest/settings_manifest.hpp"
#include "app/testing/app_fixture.hpp"
#include "platform/testing/fixed_folders.hpp"
#include "util/log.hpp"

namespace tembrel::app {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;

// A consent window in front, `main` hidden and nobody signed in, as at a first start.
struct ConsentFixture {
  AppFixture f;
  platform::FixedFolders folders{f.dir().path()};

  ConsentFixture() {
    f.signed_in(false);
    f.window("main", false);
    f.window("privacy");
  }
  settings_manifest::SettingsManifest stored() {
    auto path = settings_manifest::settings_manifest_path(folders);
    auto m = settings_manifest::read_settings_manifest(*path);
    EXPECT_TRUE(m.has_value());
    return m.value_or(settings_manifest::SettingsManifest{});
  }
};

TEST(PrivacyConsent, AcceptingStoresTheVersionKeepsTheRestAndHandsOverToTheStartWindow) {
  ConsentFixture c;
  ASSERT_TRUE(settings_manifest::update_settings_manifest(*c.f.process().settings_writes, c.folders, [](auto& m) {
                m.device_id = "dev-1";
                m.client.always_on_top = true;
                m.client.notify_sound = false;
              }, *util::system_clock()).has_value());
  auto before = c.stored();
  log::LogCapture logs;
  for (int round = 0; round < 2; ++round) {  // a second acceptance rewrites the same values
    SCOPED_TRACE(round);
    ASSERT_TRUE(accept_privacy(&c.f.app(), *c.f.process().settings_writes, c.folders, c.f.clock()).has_value());
    auto after = c.stored();
    EXPECT_EQ(after.client.privacy_accepted_version, std::optional<std::uint32_t>(1));
    after.client.privacy_accepted_version = before.client.privacy_accepted_version;
    EXPECT_EQ(after, before);  // nothing else changed
    EXPECT_EQ(settings_manifest::is_privacy_accepted(c.folders), true);
    EXPECT_FALSE(c.f.backend().window("privacy"));  // closed, and the close let through
    ASSERT_TRUE(c.f.backend().window("welcome"));
    EXPECT_TRUE(c.f.backend().window("welcome")->visible);
    EXPECT_FALSE(c.f.backend().exit_code());
  }
  EXPECT_EQ(logs.messages("tembrel_lib::app::privacy"),
            (std::vector<std::string>{"[privacy] consent accepted (policy v1)", "[privacy] consent accepted (policy v1)"}));
}

TEST(PrivacyConsent, AnUnreadableSettingsFileChangesNothing) {
  ConsentFixture c;
  auto path = *settings_manifest::settings_manifest_path(c.folders);
  fs::create_directories(path);  // a folder where the file should be
  log::LogCapture logs;
  auto r = accept_privacy(&c.f.app(), *c.f.process().settings_writes, c.folders, c.f.clock());
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(c.f.backend().window("privacy"));
  EXPECT_TRUE(c.f.backend().window("privacy")->visible);
  EXPECT_FALSE(c.f.backend().window("welcome"));
  EXPECT_TRUE(logs.messages("tembrel_lib::app::privacy").empty());
}

TEST(PrivacyConsent, DecliningEndsTheProgramAndWritesNothing) {
  ConsentFixture c;
  std::vector<int> exits;
  log::LogCapture logs;
  decline_privacy([&](int code) { exits.push_back(code); });
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_TRUE(logs.contains("[privacy] consent declined \u2014 exiting"));
  EXPECT_FALSE(fs::exists(*settings_manifest::settings_manifest_path(c.folders)));
  EXPECT_EQ(settings_manifest::is_privacy_accepted(c.folders), false);
}

TEST(PrivacyConsent, StoredVersionsThatCount) {
  for (auto [stored, accepted] : std::vector<std::pair<std::optional<std::uint32_t>, bool>>{
           {std::nullopt, false}, {0u, false}, {1u, true}, {7u, true}}) {
    ConsentFixture c;
    ASSERT_TRUE(settings_manifest::update_settings_manifest(*c.f.process().settings_writes, c.folders, [&](auto& m) {
                  m.client.privacy_accepted_version = stored;
                }, *util::system_clock()).has_value());
    EXPECT_EQ(settings_manifest::is_privacy_accepted(c.folders), accepted) << stored.value_or(99);
    // Closing the consent window by its title bar ends the program only without consent.
    c.f.backend().request_close("privacy");
    EXPECT_EQ(c.f.backend().exit_code().has_value(), !accepted) << stored.value_or(99);
  }
}

}  // namespace
}  // namespace tembrel::app
