#include "sync/failure_report.hpp"

#include "crash/client.hpp"

namespace tembrel::sync {
namespace {

std::string status_text(const api::ApiError& error) {
  if (error.is_transport()) return "transport";
  return std::to_string(error.status());
}

std::string code_text(const api::ApiError& error) {
  if (const auto* h = std::get_if<api::ApiErrorHttp>(&error.value); h && h->code) return *h->code;
  return "none";
}

}  // namespace

OccasionInfo occasion_info(FailureOccasion occasion) {
  using L = crash::Level;
  switch (occasion) {
    case FailureOccasion::IndividualRetryPartial:
      return {"Sync partially failed: some individual retries failed", L::Warning, "individual_retry_partial_failure"};
    case FailureOccasion::IndividualRetryTotal:
      return {"Sync failed: all individual retries failed", L::Error, "individual_retry_total_failure"};
    case FailureOccasion::SingleEntryConflict:
      return {"Sync failed: single entry 409 conflict", L::Warning, "single_entry_409_conflict"};
    case FailureOccasion::SingleEntryPermanentRejection:
      return {"Sync failed: single entry permanent rejection", L::Error, "single_entry_permanent_rejection"};
    case FailureOccasion::SingleEntryBadRequest:
      return {"Sync failed: single entry bad request", L::Error, "single_entry_bad_request"};
    case FailureOccasion::TransientServerError:
      return {"Sync failing: server unreachable", L::Warning, "transient_server_error"};
    case FailureOccasion::UnauthorizedAfterRefresh:
      return {"Sync failing: session not accepted", L::Warning, "unauthorized_after_refresh"};
    case FailureOccasion::RequestRejected:
      return {"Sync failed: request rejected", L::Error, "request_rejected"};
  }
  return {"Sync failed: request rejected", L::Error, "request_rejected"};
}

std::optional<FailureOccasion> batch_failure_occasion(const api::ApiError& error, unsigned failed_cycles_before) {
  const auto fd = classify_failed_request(error);
  switch (fd.row) {
    case FailureRow::PeriodLocked:
    case FailureRow::PolicyRefused:
      return std::nullopt;
    case FailureRow::Conflict: return FailureOccasion::SingleEntryConflict;
    case FailureRow::PermanentRejection: return FailureOccasion::SingleEntryPermanentRejection;
    case FailureRow::BadRequest: return FailureOccasion::SingleEntryBadRequest;
    case FailureRow::TooLarge: return FailureOccasion::RequestRejected;
    case FailureRow::Other: break;
  }
  const auto status = error.status();
  const bool persistent = failed_cycles_before >= 5;
  if (error.is_transport() || (status >= 500 && status <= 599))
    return persistent ? std::optional(FailureOccasion::TransientServerError) : std::nullopt;
  if (status == 401) return persistent ? std::optional(FailureOccasion::UnauthorizedAfterRefresh) : std::nullopt;
  if (status == 404) return std::nullopt;
  return FailureOccasion::RequestRejected;
}

std::optional<FailureOccasion> individual_retry_occasion(std::size_t answered, std::size_t failed) {
  if (failed == 0) return std::nullopt;
  return answered > 0 ? FailureOccasion::IndividualRetryPartial : FailureOccasion::IndividualRetryTotal;
}

crash::Event build_sync_failure_event(std::string_view message, crash::Level level, std::string_view stage,
                                      const api::ApiError& error, std::span<const BatchedSlot> slots,
                                      std::size_t individual_success, std::size_t individual_failures) {
  crash::Event event;
  event.message = std::string(message);
  event.level = level;
  const std::string status = status_text(error);
  event.tags["component"] = "sync";
  event.tags["sync.error_status"] = status;
  event.tags["sync.error_code"] = code_text(error);
  event.tags["sync.endpoint"] = std::string(kSyncEndpointTag);
  event.tags["sync.failure_stage"] = std::string(stage);
  event.tags["sync.batch_size"] = std::to_string(slots.size());
  event.tags["sync.individual_success"] = std::to_string(individual_success);
  event.tags["sync.individual_failures"] = std::to_string(individual_failures);
  event.extra["sync.error"] = api::fmt_api_error(error);
  nlohmann::ordered_json samples = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < slots.size() && i < kSampleSlots; ++i) {
    const auto& s = slots[i];
    samples.push_back(nlohmann::ordered_json{{"slot_id", s.slot_id},
                                             {"client_id", s.client_id},
                                             {"started_at", s.started_at},
                                             {"duration_seconds", s.duration_secs},
                                             {"activity_percent", s.activity_percent},
                                             {"entry_type", s.time_type},
                                             {"is_break", s.is_break},
                                             {"app_usage_sent", s.app_activity_count}});
  }
  event.extra["sync.sample_slots"] = std::move(samples);
  event.fingerprint = {"sync", std::string(stage), status};
  return event;
}

void report_sync_failure(crash::Client* client, std::string_view message, crash::Level level, std::string_view stage,
                         const api::ApiError& error, std::span<const BatchedSlot> slots,
                         std::size_t individual_success, std::size_t individual_failures) {
  if (!client || !client->enabled()) return;
  try {
    client->capture_event(
        build_sync_failure_event(message, level, stage, error, slots, individual_success, individual_failures));
  } catch (...) {
    // A report is never worth failing the upload stage for.
  }
}

void report_sync_failure(crash::Client* client, FailureOccasion occasion, const api::ApiError& error,
                         std::span<const BatchedSlot> slots, std::size_t individual_success,
                         std::size_t individual_failures) {
  const auto info = occasion_info(occasion);
  report_sync_failure(client, info.message, info.level, info.stage, error, slots, individual_success,
                      individual_failures);
}

}  // namespace tembrel::sync
