#include "app/notes/command_table.hpp"

#include "app/app_services.hpp"
#include "app/commands/managed.hpp"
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

std::expected<BoundEnv, Json> notes_env(const CommandCall& c, const CommandEnv& e, std::shared_ptr<db::Pool> pool) {
  BoundEnv out;
  out.pool = std::move(pool);
  out.services = TEMBREL_TRY(commands::take_services(c, e));
  out.env.pool = out.pool.get();
  out.env.store = out.services->token_store.get();
  out.env.clock = out.services->clock.get();
  return out;
}

using Pool = std::shared_ptr<db::Pool>;

}  // namespace

std::vector<Command> notes_commands() {
  return {
      command("cmd_add_note", Runs::Async, takes(managed::pool, text("projectId"), text("content")), answers("Note"),
              [](const CommandCall& c, const CommandEnv& e, Pool pool, const std::string& project,
                 const std::string& content) -> Answer {
                const auto bound = TEMBREL_TRY(notes_env(c, e, std::move(pool)));
                auto note = cmd_add_note(bound.env, project, content);
                if (!note) return reject(std::move(note.error()));
                return Json(db::models::note_to_json(*note));
              }),
      command("cmd_list_session_notes", Runs::Async, takes(managed::pool, text("since")), answers("Note[]"),
              [](const CommandCall& c, const CommandEnv& e, Pool pool, const std::string& since) -> Answer {
                const auto bound = TEMBREL_TRY(notes_env(c, e, std::move(pool)));
                auto notes = cmd_list_session_notes(bound.env, since);
                if (!notes) return reject(std::move(notes.error()));
                Json out = Json::array();
                for (const auto& n : *notes) out.push_back(db::models::note_to_json(n));
                return out;
              }),
      command("cmd_get_require_notes", Runs::Async, takes(managed::settings), answers("boolean"),
              [](const CommandCall&, const CommandEnv&, std::shared_ptr<db::models::RuntimeSettings> settings) {
                return Json(settings->get().require_notes);
              }),
      command("cmd_open_notes_window", Runs::Async, takes(text("projectId")), answers("null"),
              [](const CommandCall& c, const CommandEnv& e, const std::string& project) -> Answer {
                if (!e.app) return not_available(c, e);
                return null_or_reject(open_notes_window(*e.app, project));
              }),
  };
}

}  // namespace tembrel::app::notes
