#include "app/store_damage.hpp"

#include "app/log_targets.hpp"
#include "util/log.hpp"

namespace tembrel::app {

void watch_store_damage(const shell::AppHandle& app, db::Pool& pool) {
  pool.on_damage([app](const db::Error& e) {
    log::error(kProgramTarget, "[db] the store is damaged: {}", e.text());
    if (auto n = app.notifications()) (void)n->show({"Tembrel", std::string(kStoreDamagedNotice), false});
  });
}

}  // namespace tembrel::app
