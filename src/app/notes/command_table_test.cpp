// The note commands as a page calls them, through the program's command table.
#include <gtest/gtest.h>

#include "app/testing/program_commands.hpp"
#include "db/models/runtime_settings.hpp"

namespace tembrel::app::notes {
namespace {

using shell::JsonValue;

class NoteCommands : public ::testing::Test, public testing::ProgramCommands {};

TEST_F(NoteCommands, EachNameReachesItsBody) {
  f.pool();
  db::models::TrackingSettings settings;
  settings.require_notes = true;
  f.app().manage(std::make_shared<db::models::RuntimeSettings>(settings));

  auto added = call("cmd_add_note", {{"projectId", "p-1"}, {"content", ""}});
  EXPECT_FALSE(added.ok);
  EXPECT_EQ(added.value, "no active profile");

  auto listed = call("cmd_list_session_notes", {{"since", ""}});
  EXPECT_TRUE(listed.ok) << listed.value.dump();
  EXPECT_EQ(listed.value, JsonValue::array());

  auto required = call("cmd_get_require_notes", JsonValue::object());
  EXPECT_TRUE(required.ok);
  EXPECT_EQ(required.value, true);

  auto opened = call("cmd_open_notes_window", {{"projectId", "a&b"}});
  EXPECT_TRUE(opened.ok) << opened.value.dump();
  EXPECT_TRUE(opened.value.is_null());
  auto w = f.backend().window("notes");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->options.url, "/notes?project_id=a%26b");
}

TEST_F(NoteCommands, ARefusedNotesWindowIsTheCallsFailure) {
  f.backend().fail("create_window notes", "no more windows");
  auto opened = call("cmd_open_notes_window", {{"projectId", "p-1"}});
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.value, "no more windows");
}

}  // namespace
}  // namespace tembrel::app::notes
