// Every statement of the models of the tables that grow with the member's work, planned by SQLite
// over a store with rows, without statistics and after ANALYZE: none may walk such a table (scan it,
// or search it by the member alone, which is all of it for one member), but the few named below,
// each for its reason. A statement added to a model file without being listed for this test fails
// it too.
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "db/models/statements.hpp"
#include "support/test_store.hpp"

namespace tembrel::db::models {
namespace {

using tembrel::testing::IdlePeriodRow;
using tembrel::testing::NoteRow;
using tembrel::testing::ScreenshotRow;
using tembrel::testing::SlotRow;
using tembrel::testing::StoreRow;
using tembrel::testing::UsageRow;

struct Model {
  const char* file;
  std::vector<NamedStatement> (*statements)();
};
const Model kModels[] = {
    {"time_slot.cpp", time_slot_statements},     {"time_slot_sync.cpp", time_slot_sync_statements},
    {"time_slot_upkeep.cpp", time_slot_upkeep_statements}, {"app_usage.cpp", app_usage_statements},
    {"screenshot.cpp", screenshot_statements},   {"idle_period.cpp", idle_period_statements},
    {"note.cpp", note_statements},               {"client_id.cpp", client_id_statements},
};

// The statements that may walk a growing table, and why that costs nothing that grows with the work.
const std::map<std::string_view, std::string_view> kAllowedToWalk = {
    {"kScreenshotPathsSql", "the sweep of orphan files needs the path of every screenshot row (hourly)"},
    {"kLatestProjectSql", "a Start from the tray with no project chosen, once per click"},
    {"kIdleStoredSql", "the recovery of kept time after a restart, once per kept idle span"},
};

constexpr const char* kGrowing[] = {"time_slots", "app_usage", "screenshots", "idle_periods", "notes"};

// Whether the plan's object `name` (a table or an alias of one) is a growing table of `sql`.
bool names_growing_table(const std::string& sql, const std::string& name) {
  for (const char* table : kGrowing) {
    if (name == table) return true;
    if (std::regex_search(sql, std::regex(std::string("\\b") + table + "\\s+(AS\\s+)?" + name + "\\b",
                                          std::regex::icase)))
      return true;
  }
  return false;
}

// The lines of the plan that walk a growing table; a scan of a partial index (`partial`: their
// names) reads only the few rows it holds.
std::vector<std::string> walking_lines(const std::string& sql, const std::vector<std::string>& plan,
                                       const std::set<std::string>& partial) {
  static const std::regex scan(R"(^SCAN (\w+)(?: USING (?:COVERING )?INDEX (\w+))?(?: |$))");
  static const std::regex by_member(R"(^SEARCH (\w+) USING (?:COVERING )?INDEX \w+ \(profile_id=\?\)$)");
  std::vector<std::string> out;
  for (const auto& line : plan) {
    std::smatch m;
    const bool scans = std::regex_search(line, m, scan) && !(m[2].matched && partial.contains(m[2].str()));
    if ((scans || std::regex_search(line, m, by_member)) && names_growing_table(sql, m[1].str())) out.push_back(line);
  }
  return out;
}

std::string read_model_source(const char* file) {
  std::ifstream in(std::string(TEMBREL_DB_MODELS_DIR) + "/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two members' work in every state: enough rows that a plan has something to choose between.
void fill(tembrel::testing::TestStore& store) {
  std::vector<SlotRow> slots;
  for (int i = 0; i < 400; ++i) {
    const std::string start = "2024-03-" + std::to_string(10 + i % 10) + "T10:" + std::to_string(10 + i % 50) + ":00Z";
    slots.push_back(SlotRow{}
                        .profile_id(1 + i % 2)
                        .project_id("p")
                        .started_at(start)
                        .ended_at(start)
                        .duration_secs(600)
                        .synced(i % 5)
                        .sync_attempts(i % 25)
                        .remote_id(i % 5 == 1 ? std::optional<std::string>("r") : std::nullopt)
                        .started_at_local_date(start.substr(0, 10)));
  }
  const auto ids = tembrel::testing::insert_all(store.pool(), slots);
  std::vector<UsageRow> usage;
  std::vector<ScreenshotRow> shots;
  std::vector<IdlePeriodRow> idle;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto at = slots[i].text("started_at");
    for (int u = 0; u < 5; ++u)
      usage.push_back(UsageRow{}.time_slot_id(ids[i]).app_name(u ? "Editor" : "").window_title("w").started_at(at).synced(
          static_cast<std::int64_t>(i % 2)));
    shots.push_back(ScreenshotRow{}.time_slot_id(ids[i]).file_path("/s").taken_at(at).synced(static_cast<std::int64_t>(i % 2)));
    idle.push_back(IdlePeriodRow{}.time_slot_id(ids[i]).started_at(at).ended_at(at).duration_secs(60).synced(
        static_cast<std::int64_t>(i % 2)));
  }
  std::vector<NoteRow> notes;
  for (int i = 0; i < 100; ++i)
    notes.push_back(NoteRow{}.profile_id(1 + i % 2).project_id("p").content("n").created_at("2024-03-10T10:00:00Z").synced(i % 2));
  tembrel::testing::insert_all(store.pool(), usage);
  tembrel::testing::insert_all(store.pool(), shots);
  tembrel::testing::insert_all(store.pool(), idle);
  tembrel::testing::insert_all(store.pool(), notes);
}

TEST(StatementPlans, NoStatementWalksAGrowingTableButTheNamedOnes) {
  tembrel::testing::TestStore store;
  fill(store);
  std::map<std::string, std::string> planned;  // name: the model file that holds it
  std::set<std::string> partial;
  for (const auto& name : store.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND sql LIKE '% WHERE %'"))
    partial.insert(name);
  for (const bool analyzed : {false, true}) {
    if (analyzed) store.exec("ANALYZE");
    for (const auto& model : kModels) {
      for (const auto& st : model.statements()) {
        planned[std::string(st.name)] = model.file;
        auto rows = store.rows("EXPLAIN QUERY PLAN " + st.sql);
        std::vector<std::string> plan;
        for (const auto& r : rows) plan.push_back(r.substr(r.rfind('|') + 1));
        const auto walks = walking_lines(st.sql, plan, partial);
        const bool allowed = kAllowedToWalk.contains(st.name);
        std::string text;
        for (const auto& line : plan) text += "\n  " + line;
        if (!allowed) {
          EXPECT_TRUE(walks.empty()) << model.file << " " << st.name << (analyzed ? " (analyzed)" : "") << text;
        } else if (!analyzed) {
          EXPECT_FALSE(walks.empty()) << st.name << " is allowed to walk but no longer does: take it off the list" << text;
        }
      }
    }
  }

  // Every statement constant of the model files is among those planned.
  const std::regex constant(R"(constexpr std::string_view (k\w+) =|constexpr ClientIdColumn (k\w+)\{)");
  for (const auto& model : kModels) {
    const auto source = read_model_source(model.file);
    ASSERT_FALSE(source.empty()) << model.file;
    for (std::sregex_iterator it(source.begin(), source.end(), constant), end; it != end; ++it) {
      const bool column_pair = (*it)[2].matched;
      const std::string name = column_pair ? (*it)[2].str() + ".write" : (*it)[1].str();
      EXPECT_EQ(planned[name], model.file) << name << " of " << model.file << " is not in its statement list";
      if (column_pair) {
        EXPECT_EQ(planned[(*it)[2].str() + ".read"], model.file) << name;
      }
    }
  }
  for (const auto& [name, why] : kAllowedToWalk) EXPECT_TRUE(planned.contains(std::string(name))) << name;
}

}  // namespace
}  // namespace tembrel::db::models
