#pragma once
// The program's log targets: standard output and the rotating log file in the member's log
// folder, or standard error alone when that folder or file cannot be used.
#include <memory>
#include <optional>
#include <string>

#include "platform/folders.hpp"
#include "shell/plugins.hpp"
#include "util/clock.hpp"

namespace tembrel::app {

struct AppServices;

// Installs the log targets and never fails: a log folder that is not the member's own (a link,
// another user's folder, a parent others may write to; see platform::make_private_dir) or a log
// file that cannot be opened leaves standard error as the only target, which says so once. The
// answer is that reason, none when the log file is in use.
std::optional<std::string> install_program_logging(const platform::Folders& folders,
                                                   std::shared_ptr<const util::Clock> clock);

// The program's logging plug-in: installs the log targets from the services' folders and clock
// when the application is built, and keeps the reason there is no log file this run, if there is
// none, in the process state, where the error reports find it.
std::unique_ptr<shell::Plugin> program_logging_plugin(std::shared_ptr<AppServices> services);

}  // namespace tembrel::app
