#pragma once
// The realtime actor: one websocket session to the service's Socket.IO endpoint while a member
// is signed in, joined to the "/realtime" namespace; its notifications refresh the tracking
// settings and the project list at once. Every failure ends in a wait and a new attempt.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "api/client.hpp"
#include "app/state/managed_state.hpp"
#include "db/held_release.hpp"
#include "db/models/runtime_settings.hpp"
#include "db/models/user.hpp"
#include "db/pool.hpp"
#include "db/profile_auth.hpp"
#include "realtime/protocol.hpp"
#include "util/clock.hpp"
#include "util/runtime/task.hpp"
#include "util/runtime/timers.hpp"

namespace tembrel::realtime {

inline constexpr std::string_view kLogTarget = "tembrel_lib::realtime::actor";

struct ProjectCounts {
  std::size_t orgs = 0;
  std::size_t projects = 0;
};

using EmitAll = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

struct RealtimeInputs {
  std::shared_ptr<db::Pool> pool;
  const db::ProfileAuthStore* store = nullptr;
  std::shared_ptr<db::models::RuntimeSettings> settings;
  std::shared_ptr<app::state::ActiveSettingsOrgId> active_org;
  api::ApiConfig api = api::ApiConfig::built_in();
  // Every wait of the actor, the I/O limits included, goes through these timers.
  util::runtime::Timers* timers = nullptr;
  std::shared_ptr<const util::Clock> clock;  // the cache's fetch time
  // The timer's running flag, for the audit of changed settings; may be null (not running).
  std::shared_ptr<const std::atomic<bool>> timer_running;
  EmitAll emit_all;
  // Whether a text is an organisation id (a UUID in one of its usual forms).
  std::function<bool(std::string_view)> is_org_id;
  // The desktop commands' project refresh; blocking.
  std::function<std::expected<ProjectCounts, std::string>(db::Pool&, const std::string& access_token,
                                                          std::int64_t profile_id)>
      refresh_projects;
  // The held-release record a settings-cache save clears when the policy loosens.
  std::shared_ptr<db::HeldReleases> held_releases;
};

// One joined session as the notifications see it.
struct RealtimeSession {
  db::models::User user;
  std::string org_id;
};

enum class FrameOutcome { Continue, EndSession };

// The notification half: event packets and the refreshes they call for.
util::runtime::Task<FrameOutcome> handle_realtime_frame(const RealtimeInputs& in, const RealtimeSession& session,
                                                        const std::string& text);

// The task body; never returns. Run it on a strand (spawn_detached does).
util::runtime::Task<void> run_realtime_actor(RealtimeInputs in);

}  // namespace tembrel::realtime
