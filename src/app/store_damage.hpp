#pragma once
// A store that turns out damaged while the program runs (SQLite finds a page it cannot read):
// the member is told once, on the desktop, and the error is logged.
#include "db/pool.hpp"
#include "shell/app_handle.hpp"

namespace tembrel::app {

inline constexpr std::string_view kStoreDamagedNotice =
    "Tembrel's local database is damaged, so the time you track may not be saved. Quit Tembrel and open it again; "
    "if this keeps happening, send the log to support \u2014 do not delete anything, the tracked time is in that file.";

void watch_store_damage(const shell::AppHandle& app, db::Pool& pool);

}  // namespace tembrel::app
