#include "db/models/client_id.hpp"

#include "db/models/statements.hpp"
#include "util/uuid.hpp"

namespace tembrel::db::models {
namespace {

struct ClientIdColumn {
  std::string_view write;
  std::string_view read;
  std::string_view column;
};

constexpr ClientIdColumn kScreenshotClientId{
    "UPDATE screenshots SET client_screenshot_id = COALESCE(client_screenshot_id, ?) WHERE id = ?",
    "SELECT client_screenshot_id FROM screenshots WHERE id = ?", "client_screenshot_id"};
constexpr ClientIdColumn kIdlePeriodClientId{
    "UPDATE idle_periods SET client_idle_id = COALESCE(client_idle_id, ?) WHERE id = ?",
    "SELECT client_idle_id FROM idle_periods WHERE id = ?", "client_idle_id"};
constexpr ClientIdColumn kSlotClientId{"UPDATE time_slots SET client_id = ? WHERE id = ?",
                                       "SELECT client_id FROM time_slots WHERE id = ?", "client_id"};

// Writes a new id (the write's failure shows in the read), then the id the row holds: a text
// that is not empty, or none.
std::optional<std::string> store_and_read_client_id(Pool& pool, const ClientIdColumn& c, std::int64_t row_id) {
  (void)pool.execute(c.write, {util::new_uuid_v4(), row_id});
  auto row = pool.fetch_row(c.read, {row_id});
  if (!row || !*row) return std::nullopt;
  auto id = (*row)->lenient_opt_text(c.column);
  if (!id || !*id || (*id)->empty()) return std::nullopt;
  return **id;
}

}  // namespace

std::optional<std::string> ensure_client_id(Pool& pool, ClientIdRow row, std::int64_t row_id,
                                            const std::optional<std::string>& existing) {
  if (existing && !existing->empty()) return existing;
  return store_and_read_client_id(pool, row == ClientIdRow::Screenshot ? kScreenshotClientId : kIdlePeriodClientId,
                                  row_id);
}

std::optional<std::string> assign_slot_client_id(Pool& pool, std::int64_t slot_id) {
  return store_and_read_client_id(pool, kSlotClientId, slot_id);
}

std::vector<NamedStatement> client_id_statements() {
  return {NamedStatement{"kScreenshotClientId.write", std::string(kScreenshotClientId.write)},
          NamedStatement{"kScreenshotClientId.read", std::string(kScreenshotClientId.read)},
          NamedStatement{"kIdlePeriodClientId.write", std::string(kIdlePeriodClientId.write)},
          NamedStatement{"kIdlePeriodClientId.read", std::string(kIdlePeriodClientId.read)},
          NamedStatement{"kSlotClientId.write", std::string(kSlotClientId.write)},
          NamedStatement{"kSlotClientId.read", std::string(kSlotClientId.read)}};
}

}  // namespace tembrel::db::models
