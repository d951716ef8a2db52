// A store found damaged while the program runs: the member is told on the desktop once, however
// many statements meet the damage, and the error is logged; without a notification area only the
// log tells.
#include "app/store_damage.hpp"

#include <gtest/gtest.h>

#include "app/testing/app_fixture.hpp"
#include "db/testing/raw_rows.hpp"
#include "shell/plugins.hpp"
#include "support/damaged_store.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"
#include "util/clock.hpp"

namespace tembrel::app {
namespace {

// A store whose table `notes` has a damaged page.
std::shared_ptr<db::Pool> damaged_store(const std::filesystem::path& file) {
  {
    auto pool = db::Pool::connect(db::ConnectOptions{file}, {}, util::system_clock());
    EXPECT_TRUE(pool) << pool.error().text();
    if (!pool) return nullptr;
    EXPECT_TRUE((*pool)->execute("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)"));
    for (int i = 0; i < 40; ++i)
      EXPECT_TRUE((*pool)->execute("INSERT INTO notes (body) VALUES (?)", {db::Value{std::string(200, 'x')}}));
  }
  EXPECT_TRUE(tembrel::testing::damage_table(file, "notes"));
  auto pool = db::Pool::connect(db::ConnectOptions{file}, {}, util::system_clock());
  EXPECT_TRUE(pool) << pool.error().text();
  return pool ? *pool : nullptr;
}

TEST(StoreDamage, TheMemberIsToldOnceOnTheDesktopAndTheErrorIsLogged) {
  struct Case {
    const char* name;
    bool notification_area;
    std::size_t shown;
  };
  const Case cases[] = {
      {"with a notification area", true, 1},
      {"without one", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell::headless::HeadlessOptions options;
    if (c.notification_area) options.plugins.push_back(shell::plugins::notifications());
    testing::AppFixture f(std::move(options));
    auto pool = damaged_store(f.dir() / "tembrel.db");
    ASSERT_TRUE(pool);
    log::LogCapture logs;
    watch_store_damage(f.app(), *pool);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(db::testing::fetch_all(*pool, "SELECT * FROM notes"));
    const auto shown = f.backend().notifications_shown();
    ASSERT_EQ(shown.size(), c.shown);
    for (const auto& n : shown) {
      EXPECT_EQ(n.title, "Tembrel");
      EXPECT_EQ(n.body, kStoreDamagedNotice);
    }
    EXPECT_TRUE(logs.contains("[db] the store is damaged: error returned from database: (code: 11)"));
  }
}

}  // namespace
}  // namespace tembrel::app
