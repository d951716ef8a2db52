#pragma once
// Crash-report events for failed time-entry uploads, grouped by stage and status.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "crash/event.hpp"
#include "sync/classification.hpp"
#include "sync/batch.hpp"

namespace tembrel::crash {
class Client;
}

namespace tembrel::sync {

inline constexpr std::string_view kSyncEndpointTag = "desktop/time-entries/sync-v2";
inline constexpr std::size_t kSampleSlots = 10;

// The eight occasions, with their message, level and stage.
enum class FailureOccasion {
  IndividualRetryPartial = 1,
  IndividualRetryTotal,
  SingleEntryConflict,
  SingleEntryPermanentRejection,
  SingleEntryBadRequest,
  TransientServerError,
  UnauthorizedAfterRefresh,
  RequestRejected,
};

struct OccasionInfo {
  std::string_view message;
  crash::Level level;
  std::string_view stage;
};
OccasionInfo occasion_info(FailureOccasion occasion);

// The occasion of a whole-batch failure (Table B rows 2, 4, 5, 6), or none when no report goes
// out: 404, locked periods, policy refusals, and transient failures or a 401 before the fifth
// consecutive failed cycle. `failed_cycles_before` counts the consecutive failed cycles before
// this one.
std::optional<FailureOccasion> batch_failure_occasion(const api::ApiError& error, unsigned failed_cycles_before);
// The occasion after an individual retry: none when nothing failed.
std::optional<FailureOccasion> individual_retry_occasion(std::size_t answered, std::size_t failed);

// The event as it is sent (tags, extras, fingerprint, level, message).
crash::Event build_sync_failure_event(std::string_view message, crash::Level level, std::string_view stage,
                                      const api::ApiError& error, std::span<const BatchedSlot> slots,
                                      std::size_t individual_success, std::size_t individual_failures);

// Builds the event and hands it to `client`; nothing happens without an enabled client. Never
// fails towards the caller.
void report_sync_failure(crash::Client* client, std::string_view message, crash::Level level, std::string_view stage,
                         const api::ApiError& error, std::span<const BatchedSlot> slots,
                         std::size_t individual_success, std::size_t individual_failures);
// The same for one of the occasions.
void report_sync_failure(crash::Client* client, FailureOccasion occasion, const api::ApiError& error,
                         std::span<const BatchedSlot> slots, std::size_t individual_success,
                         std::size_t individual_failures);

}  // namespace tembrel::sync
