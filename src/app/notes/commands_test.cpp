#include "app/notes/commands.hpp"

#include <nlohmann/json.hpp>

#include "support/refusal.hpp"
#include "support/test_store.hpp"
#include "util/log.hpp"
#include "util/testing/manual_clock.hpp"
#include "util/time_text.hpp"

#include <gtest/gtest.h>

namespace tembrel::app::notes {
namespace {

using namespace std::chrono_literals;
using tembrel::testing::NoteRow;
using tembrel::testing::ProfileRow;

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

util::UtcTime at(const char* text) { return *util::parse_rfc3339(text); }

class NotesTest : public ::testing::Test {
 protected:
  NotesEnv env() { return NotesEnv{&s.pool(), &s.auth(), &clock}; }
  void sign_in(std::int64_t id) { s.sign_in(ProfileRow{}.id(id), {"access-user-1", "refresh"}); }
  std::int64_t notes() { return s.count("SELECT COUNT(*) FROM notes"); }
  std::vector<std::string> listed(const std::string& since) {
    auto notes = cmd_list_session_notes(env(), since);
    EXPECT_TRUE(notes) << (notes ? "" : notes.error());
    std::vector<std::string> out;
    if (notes) {
      for (const auto& n : *notes) out.push_back(n.content);
    }
    return out;
  }

  tembrel::testing::TestStore s;
  util::ManualClock clock{at("2024-03-04T09:15:00.250Z")};
};

TEST_F(NotesTest, TheTextIsCleanedTrimmedAndCountedInScalars) {
  sign_in(1);
  struct Case {
    std::string content;
    std::string stored;  // empty: refused with `error`
    std::string error;
  };
  const std::string emoji = "\U0001F600";
  const std::vector<Case> cases = {
      {"  word  ", "word", ""},
      {" \t\r\n  \t", "", "note content cannot be empty"},
      {"\x01\x02\x7f\x1b", "", "note content cannot be empty"},
      {"a\x07" "b", "ab", ""},
      {"line one\nline\ttwo\r\n", "line one\nline\ttwo", ""},
      {"\x0b" "a\x0c" "b\x0b", "ab", ""},
      {"\xc2\xa0\xe3\x80\x80x y\xe2\x80\xa8\xc2\x85\xe2\x80\x8a", "x y", ""},
      // U+200B is not white space, so it stays.
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx", ""},
      {repeat(emoji, 500), repeat(emoji, 500), ""},
      {repeat(emoji, 501), "", "note content exceeds 500 characters (got 501)"},
      {repeat("a", 501), "", "note content exceeds 500 characters (got 501)"},
      {" " + repeat("a", 500), repeat("a", 500), ""},
      {"\x01 " + repeat("a", 500) + "\x7f\n", repeat("a", 500), ""},
  };
  std::int64_t stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 40));
    auto note = cmd_add_note(env(), "p-1", c.content);
    if (c.stored.empty()) {
      ASSERT_FALSE(note);
      EXPECT_EQ(note.error(), c.error);
    } else {
      ASSERT_TRUE(note) << note.error();
      EXPECT_EQ(note->content, c.stored);
      ++stored;
    }
    EXPECT_EQ(notes(), stored);
  }
}

TEST_F(NotesTest, TheAnswerIsTheStoredRowPendingUpload) {
  sign_in(7);
  log::LogCapture logs;
  auto note = cmd_add_note(env(), "", "  Fixed the importer  ");
  ASSERT_TRUE(note) << note.error();
  const auto j = db::models::note_to_json(*note);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "client_note_id", "profile_id", "project_id", "content", "created_at",
                                            "synced", "sync_attempts", "remote_id"}));
  EXPECT_TRUE(j["id"].is_number_integer());
  EXPECT_EQ(j["profile_id"], 7);
  EXPECT_EQ(j["project_id"], "");  // stored as given
  EXPECT_EQ(j["content"], "Fixed the importer");
  EXPECT_EQ(j["created_at"], "2024-03-04T09:15:00Z");
  EXPECT_EQ(j["synced"], 0);
  EXPECT_EQ(j["sync_attempts"], 0);
  EXPECT_TRUE(j["remote_id"].is_null());
  const std::string id = j["client_note_id"];
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-');
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_EQ(logs.messages("tembrel_lib::notes::commands"),
            (std::vector<std::string>{"[notes] added note client_id=" + id + " project= len=18"}));

  auto again = cmd_add_note(env(), "p-1", "x");
  ASSERT_TRUE(again);
  EXPECT_NE(again->client_note_id, id);
}

TEST_F(NotesTest, WithoutAProfileNothingIsStoredAndNothingListed) {
  for (const char* content : {"", "a note"}) {
    auto note = cmd_add_note(env(), "p-1", content);
    ASSERT_FALSE(note);
    EXPECT_EQ(note.error(), "no active profile");
  }
  EXPECT_EQ(notes(), 0);
  EXPECT_TRUE(listed("").empty());
}

// Storing and reading back are one statement: whatever happens to the row after it was stored
// (here a writer that renames it at once), the member is told it was stored, and it is stored once.
TEST_F(NotesTest, AStoredNoteIsNeverReportedAsAFailure) {
  sign_in(1);
  s.script(
      "CREATE TRIGGER rename_note AFTER INSERT ON notes BEGIN "
      "UPDATE notes SET client_note_id = 'renamed-' || NEW.id WHERE id = NEW.id; END;");
  auto note = cmd_add_note(env(), "p-1", "kept once");
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(note->content, "kept once");
  EXPECT_EQ(notes(), 1);
}

TEST_F(NotesTest, AFailedStoreIsTheDatabasesText) {
  sign_in(1);
  const tembrel::testing::Refusal refusal(s.pool(), {.table = "notes", .message = "disk says no"});
  auto note = cmd_add_note(env(), "p-1", "lost");
  ASSERT_FALSE(note);
  EXPECT_EQ(note.error(), "error returned from database: (code: 1811) disk says no");
  EXPECT_EQ(notes(), 0);
}

TEST_F(NotesTest, ListingSinceAMomentNewestFirstWithTheSecondBoundary) {
  sign_in(1);
  const auto note = [](const char* id, std::int64_t profile, const char* content, const char* created_at) {
    return NoteRow{}.client_note_id(id).profile_id(profile).project_id("p").content(content).created_at(created_at);
  };
  for (const auto& n : {note("n1", 1, "earlier", "2024-03-04T09:14:59Z"),
                        note("n2", 1, "at the second", "2024-03-04T09:15:00Z"),
                        note("n3", 1, "same second, later row", "2024-03-04T09:15:00Z"),
                        note("n4", 2, "other profile", "2024-03-04T09:16:00Z"),
                        note("n5", 1, "latest", "2024-03-04T09:20:00Z")})
    s.insert(n);
  struct Case {
    std::string since;
    std::vector<std::string> listed;
  };
  const std::vector<Case> cases = {
      {"", {"latest", "same second, later row", "at the second", "earlier"}},
      {"2024-03-04T09:15:00.000Z", {"latest", "same second, later row", "at the second"}},
      // A stored whole second sorts after any fraction of that second ("Z" after ".").
      {"2024-03-04T09:15:00.900Z", {"latest", "same second, later row", "at the second"}},
      {"2024-03-04T09:15:01.000Z", {"latest"}},
      {"2024-03-04T09:20:00.001Z", {"latest"}},
      {"2024-03-04T09:20:01.000Z", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since);
    EXPECT_EQ(listed(c.since), c.listed);
  }
}

}  // namespace
}  // namespace tembrel::app::notes
