#include "timer/kept_time.hpp"

#include "db/models/idle_period.hpp"
#include "db/models/time_slot.hpp"
#include "timer/day_boundaries.hpp"
#include "timer/idle_periods.hpp"
#include "timer/log_targets.hpp"
#include "util/json.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/result.hpp"

namespace tembrel::timer {
namespace {

using util::json::Json;
using util::json::JsonError;
using util::json::ObjectReader;

void clear_activity(timer::ActivityRecord& a) {
  timer::take_counters(a);
  a.any_input.store(false);
  a.keyboard_input.store(false);
  a.mouse_input.store(false);
}

// Instants as nanoseconds since 1970: the text gives back exactly what was kept.
std::int64_t nanos(util::UtcTime t) { return t.time_since_epoch().count(); }
util::UtcTime instant(std::int64_t n) { return util::UtcTime{std::chrono::nanoseconds{n}}; }

Json optional_id(const std::optional<std::int64_t>& id) { return id ? Json(*id) : Json(nullptr); }

std::expected<KeptStop, JsonError> read_kept(const Json& v) {
  auto o = TEMBREL_TRY(ObjectReader::open(v, "struct KeptStop"));
  KeptStop k;
  k.project_id = TEMBREL_TRY(o.required<std::string>("project_id"));
  k.profile_id = TEMBREL_TRY(o.required<std::int64_t>("profile_id"));
  k.is_break = TEMBREL_TRY(o.required<bool>("is_break"));
  k.start = instant(TEMBREL_TRY(o.required<std::int64_t>("start")));
  k.slot_id = TEMBREL_TRY(o.optional<std::int64_t>("slot_id"));
  k.continuation = TEMBREL_TRY(o.required<bool>("continuation"));
  k.end = instant(TEMBREL_TRY(o.required<std::int64_t>("end")));
  k.range_stored = TEMBREL_TRY(o.required<bool>("range_stored"));
  k.activity = std::make_shared<timer::ActivityRecord>();
  const auto counts = TEMBREL_TRY(o.required<std::vector<std::uint32_t>>("activity"));
  if (counts.size() != 4) return std::unexpected(JsonError{"activity: expected four counters"});
  k.activity->active_seconds = counts[0];
  k.activity->keyboard_active_seconds = counts[1];
  k.activity->mouse_active_seconds = counts[2];
  k.activity->total_seconds = counts[3];
  if (const Json* idle = o.find("idle"); idle && !idle->is_null()) {
    auto i = TEMBREL_TRY(ObjectReader::open(*idle, "struct IdleSpan"));
    KeptStop::IdleSpan span;
    span.start = instant(TEMBREL_TRY(i.required<std::int64_t>("start")));
    span.end = instant(TEMBREL_TRY(i.required<std::int64_t>("end")));
    span.chunk_secs = TEMBREL_TRY(i.required<std::int64_t>("chunk_secs"));
    span.slot = TEMBREL_TRY(i.optional<std::int64_t>("slot"));
    k.idle = span;
  }
  return k;
}

}  // namespace

bool close_range_in_pieces(const SlotStore& store, OpenRange r, const std::string& project_id, std::int64_t profile_id,
                           util::UtcTime end, bool recovering) {
  store.last_failure.reset();
  const auto zone = store.clock->local_zone();
  for (;;) {
    const auto piece_start = r.start;
    const auto window_end = piece_start + std::chrono::seconds{CHUNK_SECS};
    auto piece_end = window_end < end ? window_end : end;
    // No piece spans local midnight, so that each row lies on the day it is dated by: a range
    // the day rollover could not cut (the store refused it) is cut here.
    if (local_day_key(piece_start, zone) != local_day_key(piece_end - std::chrono::nanoseconds{1}, zone)) {
      if (const auto midnight = midnight_utc_of(piece_end, zone); piece_start < midnight && midnight < piece_end)
        piece_end = midnight;
    }
    const auto [s, e] = truncate_to_whole_seconds(piece_start, piece_end);
    const auto stored = recovering ? db::models::work_span_stored(*store.pool, profile_id, datetime_to_rfc3339_secs(s),
                                                                  datetime_to_rfc3339_secs(e))
                                   : std::expected<bool, db::Error>(false);
    if (stored && *stored) {
      // Stored by the run that kept it.
    } else if (!r.continuation) {
      if (!finalize_slot(store, r.slot_id, project_id, r.activity, profile_id, piece_start, piece_end, false))
        return false;
    } else {
      auto id =
          insert_work_slot(store, project_id, r.activity, store.network->current(), profile_id, piece_start, piece_end);
      if (!id) {
        log::error(kActorTarget, "[timer] carried-over window {} → {} could not be stored",
                   datetime_to_rfc3339_secs(piece_start), datetime_to_rfc3339_secs(piece_end));
        return false;
      }
      mark_carried_over(store, *id);
    }
    r.slot_id.reset();
    r.start = piece_end;
    r.continuation = true;
    if (!(piece_end < end)) return true;
    log::info(kActorTarget, "[timer] range exceeds the chunk window — continuing at {}",
              datetime_to_rfc3339_secs(piece_end));
    clear_activity(r.activity);
  }
}

bool store_kept(const SlotStore& store, KeptStop& k, bool recovering) {
  // The clean-up of empty stubs may have taken a row meanwhile: the range then gets a row of its
  // own, and the idle span the profile's latest. A row that cannot be looked up is left to the
  // write.
  const auto gone = [&](std::optional<std::int64_t>& id) {
    if (!id) return;
    if (auto exists = db::models::slot_exists(*store.pool, *id); exists && !*exists) id.reset();
  };
  if (!k.range_stored) {
    gone(k.slot_id);
    const bool had_row = k.slot_id.has_value();
    const bool stored =
        k.is_break
            ? finalize_slot(store, k.slot_id, k.project_id, *k.activity, k.profile_id, k.start, k.end, true)
            : close_range_in_pieces(store, {k.start, k.slot_id, k.continuation, *k.activity}, k.project_id,
                                    k.profile_id, k.end, recovering);
    if (!stored) return false;
    k.range_stored = true;
    if (k.idle && !had_row) k.idle->slot.reset();
  }
  if (k.idle) {
    gone(k.idle->slot);
    auto stored = recovering ? db::models::idle_period_stored(*store.pool, k.profile_id,
                                                              datetime_to_rfc3339_secs(k.idle->start))
                             : std::expected<bool, db::Error>(false);
    if (!stored || !*stored) {
      std::optional<db::Error> refused;
      (void)record_idle_period(k.idle->slot, *store.pool, k.profile_id, k.idle->slot ? k.idle->chunk_secs : 0,
                               k.idle->start, k.idle->end, &refused);
      if (refused) {
        store.last_failure = std::move(refused);
        return false;
      }
    }
  }
  return true;
}

namespace {

Json kept_json(const KeptStop& k) {
  Json j = Json::object();
  j["project_id"] = k.project_id;
  j["profile_id"] = k.profile_id;
  j["is_break"] = k.is_break;
  j["start"] = nanos(k.start);
  j["slot_id"] = optional_id(k.slot_id);
  j["continuation"] = k.continuation;
  j["end"] = nanos(k.end);
  j["range_stored"] = k.range_stored;
  const auto a = k.activity ? timer::read_counters(*k.activity) : timer::ActivitySnapshot{};
  j["activity"] = Json::array({a.active, a.keyboard, a.mouse, a.total});
  if (k.idle) {
    j["idle"] = Json{{"start", nanos(k.idle->start)},
                     {"end", nanos(k.idle->end)},
                     {"chunk_secs", k.idle->chunk_secs},
                     {"slot", optional_id(k.idle->slot)}};
  } else {
    j["idle"] = nullptr;
  }
  return j;
}

std::string dumped(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// One kept stop (an object), or several in the order they were kept (an array).
std::expected<std::vector<KeptStop>, JsonError> read_kept_time(const Json& v) {
  std::vector<KeptStop> out;
  if (!v.is_array()) {
    out.push_back(TEMBREL_TRY(read_kept(v)));
    return out;
  }
  for (const auto& item : v) out.push_back(TEMBREL_TRY(read_kept(item)));
  return out;
}

}  // namespace

std::string kept_stop_text(const KeptStop& k) { return dumped(kept_json(k)); }

std::string kept_time_text(const std::vector<KeptStop>& kept) {
  if (kept.empty()) return {};
  Json j = Json::array();
  for (const auto& k : kept) j.push_back(kept_json(k));
  return dumped(j);
}

std::vector<KeptStop> kept_time_from_text(std::string_view text) {
  if (text.empty()) return {};
  auto tree = util::json::parse_strict(text);
  std::expected<std::vector<KeptStop>, JsonError> kept = std::unexpected(JsonError{});
  if (tree)
    kept = read_kept_time(*tree);
  else
    kept = std::unexpected(tree.error());
  if (!kept) {
    log::warn(kActorTarget, "[timer] the kept time of the last run cannot be read: {}", kept.error().text());
    return {};
  }
  return std::move(*kept);
}

std::vector<KeptStop> recover_kept_time(const SlotStore& store, platform::ReservedFile& file) {
  auto text = file.read();
  if (!text) {
    log::warn(kActorTarget, "[timer] the kept time of the last run cannot be read: {}", text.error().text);
    return {};
  }
  auto kept = kept_time_from_text(*text);
  std::size_t stored = 0;
  for (auto& k : kept) {
    if (!store_kept(store, k, true)) {
      log::error(kActorTarget,
                 "[timer] the time the last run kept (up to {}) could not be stored yet — the timer keeps it",
                 datetime_to_rfc3339_secs(k.end));
      break;
    }
    log::info(kActorTarget, "[timer] stored the time the last run kept, up to {}", datetime_to_rfc3339_secs(k.end));
    ++stored;
  }
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(stored));
  // What is stored is not stored again after another crash; the rest stays in the file.
  if (stored > 0 || (kept.empty() && !text->empty())) {
    if (auto w = file.write(kept_time_text(kept)); !w)
      log::warn(kActorTarget, "[timer] could not write the kept-time file: {}", w.error().text);
  }
  return kept;
}

}  // namespace tembrel::timer
