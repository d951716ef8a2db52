#pragma once
// The upload of one child row (an idle period, a screenshot, a note): its request, sent once more
// after a token refresh, and the ladder its answer settles on, first rung that applies:
//   accepted -> already on the service (409) -> the kind's own rules -> tried again later without
//   penalty -> one more failed attempt.
// Each kind brings its request and what each rung logs and writes.
#include <expected>
#include <functional>
#include <string>

#include "sync/cycle_context.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::sync {

// Every step but `send` and `unauthorized` runs on the blocking pool.
template <class Response>
struct ChildRowUpload {
  // Posts the row with the token in use.
  std::function<util::runtime::Task<std::expected<Response, api::ApiError>>(std::string token)> send;
  // The line before the token refresh.
  std::function<void()> unauthorized;
  // Accepted: its line and marks.
  std::function<void(const Response&)> uploaded;
  // 409: the service has the row already.
  std::function<void()> already_on_server;
  // Refusals the kind settles by rules of its own (given the error and its text); true when one
  // applied. None: the kind has none.
  std::function<bool(const api::ApiError&, const std::string& text)> own_rules = {};
  // The line of a refusal only a later attempt can change (is_retry_later), which costs nothing.
  // None: such refusals count an attempt like any other.
  std::function<void(const std::string& text)> retry_later = {};
  // Any other refusal: its line and one more attempt.
  std::function<void(const std::string& text)> failed;
};

// The rung an answer settles on, and that rung's step.
template <class Response>
void settle_child_row(const ChildRowUpload<Response>& row, const std::expected<Response, api::ApiError>& outcome) {
  if (outcome) return row.uploaded(*outcome);
  const auto& error = outcome.error();
  const std::string text = api::fmt_api_error(error);
  if (error.status() == 409) return row.already_on_server();
  if (row.own_rules && row.own_rules(error, text)) return;
  if (row.retry_later && is_retry_later(error)) return row.retry_later(text);
  row.failed(text);
}

template <class Response>
util::runtime::Task<void> upload_child_row(CycleContext& ctx, const ChildRowUpload<Response>& row) {
  auto outcome = co_await send_with_refresh<Response>(ctx, row.send, row.unauthorized);
  co_await util::runtime::run_blocking([&] { settle_child_row(row, outcome); });
}

}  // namespace tembrel::sync
