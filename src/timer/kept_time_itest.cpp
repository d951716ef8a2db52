// A stop or idle time kept as work that the store refused, and the program ending before the store
// took it: its kept time is in the kept-time file, and the next start stores it, once, before
// anything else touches the slots.
#include "timer/kept_time.hpp"

#include <gtest/gtest.h>

#include "db/testing/raw_rows.hpp"
#include "timer/testing/timer_fixture.hpp"
#include "util/log.hpp"

namespace tembrel::timer::testing {
namespace {

using std::chrono::seconds;

struct Span {
  std::string started_at, ended_at;
  std::int64_t duration = 0;
  bool operator==(const Span&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Span& s) {
  return os << s.started_at << " → " << s.ended_at << " " << s.duration << "s";
}

class KeptTimeTest : public TimerFixture {
 protected:
  std::filesystem::path file_path() const { return store_.dir().path() / std::string(KEPT_TIME_FILE_NAME); }
  std::shared_ptr<platform::ReservedFile> open_file() {
    auto f = platform::ReservedFile::open(file_path(), KEPT_TIME_FILE_BYTES);
    EXPECT_TRUE(f) << f.error().text;
    return f ? *f : nullptr;
  }
  std::vector<Span> spans(const std::string& sql) {
    std::vector<Span> out;
    if (auto r = db::testing::fetch_all(*pool_, sql))
      for (auto& v : *r)
        out.push_back({std::get<std::string>(v[0]), std::get<std::string>(v[1]), std::get<std::int64_t>(v[2])});
    return out;
  }
  std::vector<Span> work() {
    return spans("SELECT started_at, ended_at, duration_secs FROM time_slots WHERE is_break = 0 ORDER BY started_at");
  }
  std::vector<Span> away() { return spans("SELECT started_at, ended_at, duration_secs FROM idle_periods ORDER BY id"); }
  void idle_timeout() {
    auto s = settings_->get();
    s.idle_detection_enabled = true;
    s.idle_timeout_seconds = 300;
    settings_->set(s);
  }
  // Input at 10:01:40 and none after: the idle pause comes at 10:06:40, and the member is back at
  // 10:08:20.
  void away_and_back() {
    start();
    tick(100);
    input();
    tick(400);
    input();
    tick(2);
  }
  void input() {
    cells_.activity->last_activity_secs =
        static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(clock_->now_utc().time_since_epoch()).count());
  }
};

TEST_F(KeptTimeTest, TimeKeptWhenTheProgramEndsIsStoredOnceAtTheNextStart) {
  struct Case {
    const char* name;
    std::function<void()> before;  // up to the moment the store starts refusing
    std::vector<std::string> refused;
    // What the store refuses: a Stop, or idle time kept as work (the timer runs on).
    bool keep = false;
    std::vector<Span> stored;
    std::vector<Span> stored_away;
  };
  const Case cases[] = {
      {"a stop",
       [&] {
         start();
         tick(300);
       },
       {"UPDATE", "INSERT"},
       false,
       {{"2024-03-05T10:00:00Z", "2024-03-05T10:05:00Z", 300}},
       {}},
      {"a stop at the idle prompt",
       [&] {
         idle_timeout();
         away_and_back();
       },
       {"UPDATE", "INSERT"},
       false,
       {{"2024-03-05T10:00:00Z", "2024-03-05T10:01:40Z", 100}},
       {{"2024-03-05T10:01:40Z", "2024-03-05T10:08:22Z", 402}}},
      {"idle time kept as work, the timer running on",
       [&] {
         idle_timeout();
         away_and_back();
       },
       {"UPDATE", "INSERT"},
       true,
       {{"2024-03-05T10:00:00Z", "2024-03-05T10:08:22Z", 502}},
       {}},
      {"idle time kept as work past the chunk",
       [&] {
         idle_timeout();
         start();
         tick(100);
         input();
         tick(700);
         input();
         tick(2);
       },
       {"UPDATE"},
       true,
       {{"2024-03-05T10:00:00Z", "2024-03-05T10:10:00Z", 600}, {"2024-03-05T10:10:00Z", "2024-03-05T10:13:22Z", 202}},
       {}},
      {"a long range, its first piece stored before the end",
       [&] {
         start();
         clock_->advance(seconds{1500});  // no tick since the start
       },
       {"INSERT"},
       false,
       {{"2024-03-05T10:00:00Z", "2024-03-05T10:10:00Z", 600},
        {"2024-03-05T10:10:00Z", "2024-03-05T10:20:00Z", 600},
        {"2024-03-05T10:20:00Z", "2024-03-05T10:25:00Z", 300}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_case();
    std::filesystem::remove(file_path());
    kept_file_ = open_file();
    {
      c.before();
      std::vector<Refusal> refusals;
      for (const auto& statement : c.refused) refusals.push_back(refuse(statement));
      refusals.push_back(refuse("INSERT", "idle_periods"));
      if (c.keep) {
        actor().on_message(TimerCommand::keep_idle_time());
        tick(5);
        ASSERT_TRUE(actor().state().running);
      } else {
        stop();
        ASSERT_FALSE(actor().state().kept_stops.empty());
      }
      // The member is told; the time is on the disk meanwhile.
      const auto told = ui_->payloads("tracked-time-unsaved");
      ASSERT_EQ(told.size(), 1u);
      EXPECT_TRUE(told[0].ends_with(R"(Tembrel keeps it and saves it as soon as it can."})")) << told[0];
      // The program ends here: nothing more of it runs.
      actor_.reset();
      kept_file_.reset();
    }
    // The next start, with room.
    auto file = open_file();
    ASSERT_TRUE(file);
    const auto kept = file->read();
    ASSERT_TRUE(kept && !kept->empty());
    EXPECT_TRUE(recover_kept_time(store(), *file).empty());
    EXPECT_EQ(work(), c.stored);
    EXPECT_EQ(away(), c.stored_away);
    EXPECT_EQ(file->read().value_or("?"), "");
    // A start that ended before it could empty the file stores nothing twice.
    ASSERT_TRUE(file->write(*kept));
    EXPECT_TRUE(recover_kept_time(store(), *open_file()).empty());
    EXPECT_EQ(work(), c.stored);
    EXPECT_EQ(away(), c.stored_away);
  }
}

}  // namespace
}  // namespace tembrel::timer::testing
