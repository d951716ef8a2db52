#include "app/program_logging.hpp"

#include <expected>
#include <filesystem>

#include "app/app_services.hpp"
#include "app/log_targets.hpp"
#include "app/process_state.hpp"
#include "platform/durable_file.hpp"
#include "util/log.hpp"
#include "util/log_file.hpp"
#include "util/result.hpp"

namespace tembrel::app {
namespace {

struct LogFolderMove {
  std::filesystem::path from, to;
  std::expected<bool, std::string> moved = false;
};

std::expected<std::filesystem::path, std::string> private_log_folder(const platform::Folders& folders,
                                                                     LogFolderMove& move) {
  const auto dir = TEMBREL_TRY(folders.app_log_dir());
  const auto root = TEMBREL_TRY(folders.log_root());
  // The logs hold the member's id, application names and screenshot paths: every folder from the
  // member's state folder down is theirs alone, and none is reached through a link (the program
  // would otherwise write, rotate and prune its files wherever that link points).
  if (auto parent = platform::make_private_dir(dir.parent_path(), root); !parent) return std::unexpected(parent.error().text);
  // Earlier versions kept the logs inside the data folder: carry them over once.
  if (auto old = folders.old_log_dir()) {
    move.from = *old;
    move.to = dir;
    move.moved = platform::move_folder_once(*old, dir);
  }
  if (auto made = platform::make_private_dir(dir, root); !made) return std::unexpected(made.error().text);
  return dir;
}

}  // namespace

std::optional<std::string> install_program_logging(const platform::Folders& folders,
                                                   std::shared_ptr<const util::Clock> clock) {
  LogFolderMove move;
  auto dir = private_log_folder(folders, move);
  std::optional<std::string> missing;
  if (dir) {
    log::LoggingSetup setup;
    setup.directory = *dir;
    setup.clock = clock;
    if (auto installed = log::install_logging(setup); !installed) {
      missing = installed.error().message;
    } else if (installed->removed_link) {
      log::warn(kProgramTarget, "[startup] a link stood in place of the log file and was removed; what it pointed at is untouched");
    }
  } else {
    missing = dir.error();
  }
  // Refusing to write there is right; refusing to track because of it is not.
  if (missing) {
    log::install_stderr_logging(clock);
    log::error(kProgramTarget, "[startup] no log file this run, logging to standard error only: {}", *missing);
  }
  if (!move.moved)
    log::warn(kProgramTarget, "[startup] earlier logs left in place: {}", move.moved.error());
  else if (*move.moved)
    log::info(kProgramTarget, "[startup] earlier logs moved from {} to {}", move.from.string(), move.to.string());
  return missing;
}

std::unique_ptr<shell::Plugin> program_logging_plugin(std::shared_ptr<AppServices> services) {
  return shell::plugins::logging([services = std::move(services)](const shell::AppHandle&) -> shell::ShellResult<void> {
    services->state->log_file_missing = install_program_logging(*services->folders, services->clock);
    return {};
  });
}

}  // namespace tembrel::app
