#include "app/notes/command_table.hpp"

#include "app/app_services.hpp"
#include "app/notes/commands.hpp"
#include "app/windows.hpp"
#include "util/result.hpp"

namespace tembrel::app::notes {
namespace {

using namespace commands;

struct BoundEnv {
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<const AppServices> services;
  NotesEnv env;
};

std::expected<BoundEnv, Json> notes_env(const CommandCall& c, const CommandEnv& e) {
  BoundEnv out;
  out.pool = TEMBREL_TRY(commands::take_state<db::Pool>(c, e, "pool"));
  out.services = TEMBREL_TRY(commands::take_services(c, e));
  out.env.pool = out.pool.get();
  out.env.store = out.services->token_store.get();
  out.env.clock = out.services->clock.get();
  return out;
}

Answer add_note(const CommandCall& c, const CommandEnv& e) {
  const auto project = TEMBREL_TRY(commands::take_text(c, "projectId"));
  const auto content = TEMBREL_TRY(commands::take_text(c, "content"));
  const auto bound = TEMBREL_TRY(notes_env(c, e));
  auto note = cmd_add_note(bound.env, project, content);
  if (!note) return reject(std::move(note.error()));
  return Json(db::models::note_to_json(*note));
}

Answer list_session_notes(const CommandCall& c, const CommandEnv& e) {
  const auto since = TEMBREL_TRY(commands::take_text(c, "since"));
  const auto bound = TEMBREL_TRY(notes_env(c, e));
  auto notes = cmd_list_session_notes(bound.env, since);
  if (!notes) return reject(std::move(notes.error()));
  Json out = Json::array();
  for (const auto& n : *notes) out.push_back(db::models::note_to_json(n));
  return out;
}

Answer open_notes(const CommandCall& c, const CommandEnv& e) {
  const auto project = TEMBREL_TRY(commands::take_text(c, "projectId"));
  if (!e.app) return commands::not_available(c, e);
  if (auto r = open_notes_window(*e.app, project); !r) return reject(std::move(r.error()));
  return Json(nullptr);
}

}  // namespace

void register_notes_commands(commands::CommandTable& table) {
  table.set_body("cmd_add_note", commands::AnswerBody(&add_note));
  table.set_body("cmd_list_session_notes", commands::AnswerBody(&list_session_notes));
  table.set_body("cmd_open_notes_window", commands::AnswerBody(&open_notes));
}

}  // namespace tembrel::app::notes
