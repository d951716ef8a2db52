#include "timer/commands.hpp"

#include "db/models/user.hpp"
#include "timer/audit.hpp"
#include "timer/day_boundaries.hpp"
#include "timer/log_targets.hpp"
#include "timer/start_answers.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"

namespace tembrel::timer {
namespace {

std::expected<void, std::string> sent(timer::SendStatus status) {
  switch (status) {
    case timer::SendStatus::Sent: return {};
    case timer::SendStatus::TimedOut: return std::unexpected(std::string{TIMER_COMMAND_TIMED_OUT});
    case timer::SendStatus::Closed: break;
  }
  return std::unexpected(std::string{TIMER_CHANNEL_CLOSED});
}

std::expected<void, std::string> send(const timer::TimerHandle& state, timer::TimerCommand cmd,
                                      std::chrono::nanoseconds timeout) {
  return sent(state.tx.send_for(std::move(cmd), timeout));
}

std::optional<std::int64_t> read_profile_id(const StartContext& ctx) {
  if (ctx.current_profile_id) return ctx.current_profile_id();
  auto profile = db::models::load_current_profile(*ctx.pool, *ctx.token_store);
  if (!profile || !profile->user) return std::nullopt;
  return profile->user->id;
}

}  // namespace

shell::JsonValue PolicyRefusal::to_json() const {
  shell::JsonValue j = shell::JsonValue::object();
  if (reason) j["reason"] = std::string{policy::code_name(*reason)};
  j["message"] = message;
  return j;
}

std::expected<void, PolicyRefusal> start_worker_timer(const timer::TimerHandle& state, const StartContext& ctx,
                                                      db::models::RuntimeSettings& settings,
                                                      const std::string& project_id) {
  const auto pol = settings.with([](const db::models::TrackingSettings& s) { return s.policy; });
  auto refuse = [](policy::PolicyRefusalCode code) -> std::expected<void, PolicyRefusal> {
    const auto name = policy::code_name(code);
    log::info(kCommandsTarget, "[timer] start refused by the organization's policy: {}", name);
    audit_start_refused(code);
    return std::unexpected(
        PolicyRefusal{code, fmt::format("The organization's tracking policy refused this Start: {}", name)});
  };
  if (!policy::is_default_policy(pol)) {
    const auto now = ctx.clock->now_utc();
    const auto weekday = local_weekday_monday0(now, ctx.clock->local_zone());
    const auto first = policy::evaluate(pol, weekday, 0, 0);
    if (first && *first != policy::PolicyRefusalCode::DAILY_LIMIT_REACHED &&
        *first != policy::PolicyRefusalCode::WEEKLY_LIMIT_REACHED)
      return refuse(*first);
    if (auto profile = read_profile_id(ctx)) {
      const auto today = util::local_date_text(now, ctx.clock->local_zone());
      const auto u = policy::usage(*ctx.pool, *profile, today, pol.weekStartsOn);
      if (auto code = policy::evaluate(pol, weekday, u.day_secs, u.week_secs)) return refuse(*code);
    } else {
      log::warn(kCommandsTarget, "[timer] no current profile — hour caps not checked at Start");
    }
  }
  std::uint64_t ticket = 0;
  const auto& inbox = state.tx.inbox();
  if (auto r = sent(inbox ? inbox->send_start(project_id, ctx.send_timeout, ticket) : timer::SendStatus::Closed); !r)
    return std::unexpected(PolicyRefusal{std::nullopt, r.error()});
  // The answer tells whether the timer runs now. A busy actor that answers late leaves the
  // outcome to its "timer-tick", as before.
  if (!state.start_answers) return {};
  const auto answer = state.start_answers->wait(ticket, ctx.answer_timeout);
  if (!answer) {
    log::warn(kCommandsTarget, "[timer] no answer to Start within {}s — its outcome follows by timer-tick",
              std::chrono::duration_cast<std::chrono::seconds>(ctx.answer_timeout).count());
    return {};
  }
  if (*answer) return std::unexpected(PolicyRefusal{std::nullopt, **answer});
  return {};
}

std::expected<void, std::string> stop_worker_timer(const timer::TimerHandle& state,
                                                   std::chrono::nanoseconds send_timeout) {
  return sent(state.stop(send_timeout));
}

std::expected<void, std::string> break_worker_timer(const timer::TimerHandle& state,
                                                    std::chrono::nanoseconds send_timeout) {
  return send(state, timer::TimerCommand::brk(), send_timeout);
}

}  // namespace tembrel::timer
