#include "app/commands/update_commands.hpp"

#include <atomic>
#include <optional>

#include <fmt/format.h>

#include "app/app_services.hpp"
#include "app/commands/entry.hpp"
#include "app/commands/tables.hpp"
#include "app/process_state.hpp"
#include "app/update_checks.hpp"
#include "app/windows.hpp"
#include "crash/client.hpp"
#include "shell/events.hpp"
#include "util/log.hpp"
#include "util/log_targets.hpp"

namespace tembrel::app::commands {

Answer cmd_check_for_updates(const shell::AppHandle& app) {
  const std::string current = app.context().version;
  auto updater = obtain_updater(app);
  if (!updater) return reject(updater.error());
  auto found = (*updater)->check();
  if (!found) return reject(found.error().message);
  Json out = Json::object();
  out["currentVersion"] = current;
  out["updateAvailable"] = found->has_value();
  out["newVersion"] = *found ? Json((*found)->version) : Json(nullptr);
  return out;
}

void cmd_download_and_install(const shell::AppHandle& app, const Reply& answer) {
  // Held to the end: the flag is cleared after the answer has left.
  const std::shared_ptr<ProcessState> process = services(app)->state;
  std::atomic<bool>& installing = process->update_install->installing;
  if (installing.exchange(true)) return answer(reject(std::string(kUpdateAlreadyRunning)));
  // The download is over before its answer leaves: a retry right after a failure is not refused.
  struct Done {
    std::atomic<bool>& installing;
    ~Done() { installing.store(false); }
  } done{installing};
  const auto reply = [&answer, &installing](Answer a) {
    installing.store(false);
    answer(std::move(a));
  };
  auto updater = obtain_updater(app);
  if (!updater) return reply(reject(updater.error()));
  auto found = (*updater)->check();
  if (!found) return reply(reject(found.error().message));
  if (!*found) return reply(Json(nullptr));
  const shell::UpdateInfo& release = **found;
  log::info(log::kCommandsTarget, "[updater] downloading update {}", release.version);

  std::uint64_t downloaded = 0;
  auto package = (*updater)->download(release, [&](std::size_t piece, std::optional<std::uint64_t> total) {
    downloaded += piece;
    Json progress = Json::object();
    progress["downloaded"] = downloaded;
    progress["total"] = total.value_or(0);
    (void)app.emit(shell::events::kUpdateProgress, progress);
  });
  std::string failure;
  if (package) {
    log::info(log::kCommandsTarget, "[updater] download complete, installing");
    if (auto installed = (*updater)->install(release, *package); installed) {
      log::info(log::kCommandsTarget, "[updater] update installed \u2014 restarting");
      // The program ends and starts anew; the call is never answered.
      process->update_install->unanswered = answer;
      app.restart();
      return;
    } else {
      failure = installed.error().message;
    }
  } else {
    failure = package.error().message;
  }
  (void)crash::capture_crash_report_message(process->crash_reports.get(),
                                            fmt::format("Update install failed: {}", failure), crash::Level::Error);
  reply(reject(std::move(failure)));
}

std::vector<Command> update_commands() {
  return {
      command("cmd_check_for_updates", Runs::Async, takes(), answers("UpdateCheck"),
              [](const CommandCall& c, const CommandEnv& e) -> Answer {
                if (!e.app) return not_available(c, e);
                return cmd_check_for_updates(*e.app);
              }),
      command("cmd_open_check_updates_window", Runs::Async, takes(), answers("null"),
              [](const CommandCall& c, const CommandEnv& e) -> Answer {
                if (!e.app) return not_available(c, e);
                return null_or_reject(open_updates_window(*e.app));
              }),
      // Answered only when nothing was installed: an installed update restarts the program.
      command("cmd_download_and_install", Runs::Async, takes(), answers("null"),
              [](const CommandCall& c, const CommandEnv& e) {
                if (!e.app) return c.reply(not_available(c, e));
                cmd_download_and_install(*e.app, c.reply);
              }),
  };
}

}  // namespace tembrel::app::commands
