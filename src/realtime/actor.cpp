#include "realtime/actor.hpp"

#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "api/auth/endpoints.hpp"
#include "db/models/tracking_settings_cache.hpp"
#include "realtime/ws_client.hpp"
#include "shell/events.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::realtime {
namespace {

namespace m = db::models;
using util::runtime::run_blocking;
using util::runtime::Task;
using util::runtime::Timers;

// Closes the connection when an operation outlives its limit; disarmed when it goes away.
// Runs on the actor's strand, so it never touches the connection while the actor does.
class Deadline {
 public:
  Deadline(util::runtime::Executor ex, Timers& timers, std::chrono::nanoseconds limit, WsConnection& conn)
      : state_(std::make_shared<State>()) {
    state_->conn = &conn;
    handle_ = util::runtime::spawn(ex, watch(state_, &timers, limit), "realtime-deadline");
  }
  ~Deadline() {
    state_->conn = nullptr;
    handle_.cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  bool expired() const { return state_->expired; }

 private:
  struct State {
    WsConnection* conn = nullptr;
    bool expired = false;
  };
  static Task<void> watch(std::shared_ptr<State> state_in, Timers* timers, std::chrono::nanoseconds limit) {
    const auto state = std::move(state_in);
    co_await timers->sleep_for(limit);
    if (!state->conn) co_return;
    state->expired = true;
    state->conn->abort();
  }
  std::shared_ptr<State> state_;
  util::runtime::TaskHandle handle_;
};

// The next text frame within `limit` of each wait; binary frames are dropped and the wait
// starts again. Nothing when the wait runs out, the stream ends or the client fails.
Task<std::optional<std::string>> next_text_frame(WsConnection& conn, Timers& timers, std::chrono::nanoseconds limit) {
  const auto ex = co_await util::runtime::current_executor();
  for (;;) {
    Deadline deadline(ex, timers, limit, conn);
    WsRead frame = co_await conn.read();
    if (auto* text = std::get_if<WsText>(&frame)) co_return std::move(text->text);
    if (!std::holds_alternative<WsOtherFrame>(frame)) co_return std::nullopt;
  }
}

Task<std::expected<void, std::string>> bounded_send(WsConnection& conn, Timers& timers, const std::string& text) {
  const auto ex = co_await util::runtime::current_executor();
  Deadline deadline(ex, timers, HANDSHAKE_TIMEOUT_SECS, conn);
  co_return co_await conn.send_text(text);
}

Task<std::optional<m::User>> load_user(const RealtimeInputs& in) {
  auto user = co_await run_blocking([&] { return m::load_current_user(*in.pool, *in.store); });
  if (!user || !*user) co_return std::nullopt;
  co_return std::move(**user);
}

void emit(const RealtimeInputs& in, std::string_view event) {
  if (in.emit_all) in.emit_all(event, nullptr);
}

Task<FrameOutcome> refresh_settings(const RealtimeInputs& in, const RealtimeSession& session, const std::string& name) {
  log::info(kLogTarget, "[realtime] {} \u2014 re-fetching settings from REST", name);
  auto user = co_await load_user(in);
  if (!user) co_return FrameOutcome::EndSession;
  auto fetched = co_await run_blocking(
      [&] { return api::auth::fetch_effective_settings(in.api, user->access_token, session.org_id); });
  if (!fetched) {
    log::warn(kLogTarget, "[realtime] refresh failed: {} \u2014 keeping last-known settings", fetched.error());
    co_return FrameOutcome::Continue;
  }
  const m::TrackingSettings& s = *fetched;
  co_await run_blocking([&] {
    (void)m::save_tracking_settings_cache(*in.pool, *in.held_releases, user->id, session.org_id, s, *in.clock,
                                          in.timer_running && in.timer_running->load());
  });
  // The session keeps the organisation it joined with; once the member has chosen another one,
  // that organisation's settings are the ones in force and these stay in the cache only.
  const bool applied = in.active_org->with([&](std::optional<std::string>& active) {
    if (active && in.is_org_id(*active) && *active != session.org_id) return false;
    log::info(kLogTarget,
              "[realtime] applied \u2014 idle={}s, screenshot=fixed 10min, amount={}, legacy_interval={}min, "
              "app_tracking={}, screenshots={}, idle_detection={}",
              s.idle_timeout_seconds, s.amount_of_screenshots_per_interval, s.screenshot_interval_minutes,
              s.app_tracking_enabled, s.screenshots_enabled, s.idle_detection_enabled);
    in.settings->set(s);
    return true;
  });
  if (!applied) {
    log::info(kLogTarget, "[realtime] org {} is no longer the chosen one \u2014 cached, not applied", session.org_id);
    co_return FrameOutcome::Continue;
  }
  emit(in, shell::events::kSettingsUpdated);
  co_return FrameOutcome::Continue;
}

Task<FrameOutcome> refresh_projects(const RealtimeInputs& in, const std::string& name) {
  auto user = co_await load_user(in);
  if (!user) co_return FrameOutcome::EndSession;
  auto counts = co_await run_blocking([&] { return in.refresh_projects(*in.pool, user->access_token, user->id); });
  if (!counts) {
    log::warn(kLogTarget, "[realtime] {} \u2014 project refresh failed, keeping the cached list: {}", name,
              counts.error());
    co_return FrameOutcome::Continue;
  }
  log::info(kLogTarget, "[realtime] {} \u2014 projects refreshed: {} across {} org(s)", name, counts->projects,
            counts->orgs);
  emit(in, shell::events::kProjectsUpdated);
  co_return FrameOutcome::Continue;
}

std::optional<std::string> choose_org(const RealtimeInputs& in, const m::User& user) {
  return in.active_org->with([&](std::optional<std::string>& active) -> std::optional<std::string> {
    if (active && in.is_org_id(*active)) return *active;
    if (user.org_id && in.is_org_id(*user.org_id)) return *user.org_id;
    return std::nullopt;
  });
}

// Connects and joins the namespace; each failure is logged here and ends in nothing.
Task<std::unique_ptr<WsConnection>> open_session(const RealtimeInputs& in, const std::string& url,
                                                 const RealtimeSession& session) {
  Timers& timers = *in.timers;
  log::info(kLogTarget, "[realtime] connecting to {}", url);
  const auto ex = co_await util::runtime::current_executor();
  auto made = new_ws_connection(ex, url, MAX_MESSAGE_BYTES);
  std::expected<void, std::string> connected;
  if (made) {
    Deadline deadline(ex, timers, CONNECT_TIMEOUT_SECS, **made);
    connected = co_await (*made)->connect();
  } else {
    connected = std::unexpected(made.error());
  }
  if (!connected) {
    log::error(kLogTarget, "[realtime] ws connect failed: {} \u2014 retry in {}s", connected.error(),
               REALTIME_RETRY_SECS.count());
    co_return nullptr;
  }
  std::unique_ptr<WsConnection> conn = std::move(*made);

  auto open = co_await next_text_frame(*conn, timers, HANDSHAKE_TIMEOUT_SECS);
  if (!open) {
    log::error(kLogTarget, "[realtime] timeout waiting for Engine.IO OPEN");
    co_return nullptr;
  }
  log::info(kLogTarget, "[realtime] Engine.IO OPEN: {}", *open);

  log::info(kLogTarget, "[realtime] sending Socket.IO CONNECT for {}", kNamespace);
  const std::string join = join_packet(session.user.access_token);
  if (auto sent = co_await bounded_send(*conn, timers, join); !sent) {
    log::error(kLogTarget, "[realtime] send CONNECT failed: {}", sent.error());
    co_return nullptr;
  }
  auto ack = co_await next_text_frame(*conn, timers, HANDSHAKE_TIMEOUT_SECS);
  if (!ack) {
    log::error(kLogTarget, "[realtime] timeout waiting for CONNECT ACK");
    co_return nullptr;
  }
  log::info(kLogTarget, "[realtime] CONNECT ACK: {}", *ack);
  switch (classify_ack(*ack)) {
    case AckKind::Refused:
      log::error(kLogTarget, "[realtime] namespace connect rejected: {}", *ack);
      co_return nullptr;
    case AckKind::Unexpected:
      log::warn(kLogTarget, "[realtime] unexpected ACK packet: {}", *ack);
      co_return nullptr;
    case AckKind::Joined:
      break;
  }
  co_return conn;
}

// One attempt: member, organisation, the joined session and the wait after it. Every failure
// before the join waits the retry period; the connection is held through the wait after a
// session and dropped at the end.
Task<void> run_attempt(const RealtimeInputs& in, const std::string& url, SessionPacer& pacer) {
  Timers& timers = *in.timers;
  std::unique_ptr<WsConnection> joined;
  RealtimeSession session;
  if (auto loaded = co_await load_user(in)) {
    session.user = std::move(*loaded);
    if (auto org = choose_org(in, session.user)) {
      session.org_id = std::move(*org);
      joined = co_await open_session(in, url, session);
    }
  }
  if (!joined) {
    co_await timers.sleep_for(REALTIME_RETRY_SECS);
    co_return;
  }
  WsConnection& conn = *joined;
  const auto ex = co_await util::runtime::current_executor();
  log::info(kLogTarget, "[realtime] connected to namespace {}", kNamespace);
  const auto joined_at = timers.clock().now_mono();
  const std::string token_at_join = session.user.access_token;

  for (bool open_session = true; open_session;) {
    std::optional<WsRead> frame;
    bool expired = false;
    {
      Deadline deadline(ex, timers, READ_TIMEOUT_SECS, conn);
      frame = co_await conn.read();
      expired = deadline.expired();
    }
    if (expired) {
      log::warn(kLogTarget, "[realtime] read timeout \u2014 reconnecting");
      break;
    }
    if (std::holds_alternative<WsEnded>(*frame)) {
      log::warn(kLogTarget, "[realtime] stream ended");
      break;
    }
    if (const auto* error = std::get_if<WsError>(&*frame)) {
      log::error(kLogTarget, "[realtime] ws error: {}", error->text);
      break;
    }
    if (std::holds_alternative<WsClosed>(*frame)) {
      log::warn(kLogTarget, "[realtime] server closed connection");
      break;
    }
    const auto* text = std::get_if<WsText>(&*frame);
    if (!text) continue;
    switch (classify_joined_frame(text->text)) {
      case JoinedFrame::Ping: {
        if (auto sent = co_await bounded_send(conn, timers, "3"); !sent) {
          log::error(kLogTarget, "[realtime] send PONG failed: {}", sent.error());
          open_session = false;
          break;
        }
        auto now_user = co_await load_user(in);
        if (!now_user) {
          log::info(kLogTarget, "[realtime] user gone \u2014 disconnecting");
          open_session = false;
        } else if (now_user->access_token != token_at_join) {
          log::info(kLogTarget, "[realtime] token rotated \u2014 reconnecting");
          open_session = false;
        }
        break;
      }
      case JoinedFrame::NamespaceClosed:
        log::warn(kLogTarget, "[realtime] namespace disconnected by server: {}", text->text);
        open_session = false;
        break;
      case JoinedFrame::NamespaceError:
        log::warn(kLogTarget, "[realtime] namespace error packet: {}", text->text);
        open_session = false;
        break;
      case JoinedFrame::Other: {
        const FrameOutcome outcome = co_await handle_realtime_frame(in, session, text->text);
        open_session = outcome == FrameOutcome::Continue;
        break;
      }
    }
  }

  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(timers.clock().now_mono() - joined_at);
  const std::uint64_t elapsed_secs = elapsed.count() > 0 ? static_cast<std::uint64_t>(elapsed.count()) : 0;
  const auto delay = pacer.on_session_end(elapsed_secs);
  if (delay.log) {
    log::warn(kLogTarget, "[realtime] session lasted {}s \u2014 reconnecting in {}s (short_sessions={})", elapsed_secs,
              delay.wait.count(), delay.short_sessions);
  }
  co_await timers.sleep_for(delay.wait);
}

}  // namespace

Task<FrameOutcome> handle_realtime_frame(const RealtimeInputs& in, const RealtimeSession& session,
                                         const std::string& text) {
  ParsedFrame parsed = parse_realtime_frame(text);
  if (std::holds_alternative<UnhandledPacket>(parsed)) {
    log::debug(kLogTarget, "[realtime] unhandled packet: {}", text);
    co_return FrameOutcome::Continue;
  }
  if (const auto* bad = std::get_if<NonJsonPayload>(&parsed)) {
    log::debug(kLogTarget, "[realtime] non-json payload: {}", bad->payload);
    co_return FrameOutcome::Continue;
  }
  const auto& event = std::get<RealtimeEvent>(parsed);
  switch (classify_realtime_event(event.name, event.data, session.user.remote_id)) {
    case RealtimeEventKind::Ignored:
      log::debug(kLogTarget, "[realtime] event '{}' \u2014 ignored", event.name);
      co_return FrameOutcome::Continue;
    case RealtimeEventKind::SettingsChanged:
      co_return co_await refresh_settings(in, session, event.name);
    case RealtimeEventKind::ProjectsChanged:
      co_return co_await refresh_projects(in, event.name);
  }
  co_return FrameOutcome::Continue;
}

Task<void> run_realtime_actor(RealtimeInputs inputs) {
  const RealtimeInputs in = std::move(inputs);
  const std::string url = build_realtime_url(in.api.api_base_url);
  SessionPacer pacer;
  for (;;) co_await run_attempt(in, url, pacer);
}

}  // namespace tembrel::realtime
