// Strict reader throughput on an upload-like document: about 1 MB of time slots, each with its
// application usage rows.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "util/json.hpp"
#include "util/result.hpp"

namespace tembrel::util::json {
namespace {

std::string upload_document(std::size_t min_bytes) {
  Json slots = Json::array();
  std::string text;
  for (int i = 0;; ++i) {
    Json slot = Json::object();
    slot["clientId"] = fmt::format("6f1c2a4e-9b7d-4c3e-8a21-{:012x}", i);
    slot["projectId"] = "b7e4f0a2-1c3d-4e5f-9a8b-7c6d5e4f3a2b";
    slot["startedAt"] = "2024-03-05T10:00:00+01:00";
    slot["endedAt"] = "2024-03-05T10:10:00+01:00";
    slot["durationSecs"] = 600;
    slot["activityPercent"] = 57;
    slot["keyboardPercent"] = 31;
    slot["mousePercent"] = 48;
    slot["timeType"] = "WORK";
    slot["isBreak"] = false;
    Json usage = Json::array();
    for (int k = 0; k < 8; ++k) {
      Json u = Json::object();
      u["appName"] = k % 2 ? "Firefox" : "Visual Studio Code";
      u["windowTitle"] = fmt::format("main.cpp \u2014 tembrel \u2014 edit #{} of the \"long\" window title", k);
      u["url"] = k % 2 ? Json(fmt::format("https://example.org/docs/page/{}?q=search%20term", k)) : Json(nullptr);
      u["durationSecs"] = 75;
      u["startedAt"] = "2024-03-05T09:01:15.250+00:00";
      usage.push_back(std::move(u));
    }
    slot["appUsage"] = std::move(usage);
    slots.push_back(std::move(slot));
    if (i % 64 == 63) {
      text = dump(Json::object({{"deviceId", "0c8f5b8e-3a2d-4f61-9b0e-5d4c3b2a1f00"}, {"timeEntries", slots}}));
      if (text.size() >= min_bytes) return text;
    }
  }
}

const std::string& document() {
  static const std::string doc = upload_document(1'000'000);
  return doc;
}

struct Usage {
  std::string app_name, window_title;
  std::optional<std::string> url;
  std::int64_t duration_secs;
  std::string started_at;
};
struct Slot {
  std::string client_id, project_id, started_at, ended_at, time_type;
  std::int64_t duration_secs;
  std::uint8_t activity, keyboard, mouse;
  bool is_break;
  std::vector<Usage> usage;
};

}  // namespace

template <>
struct JsonRead<Usage> {
  static std::expected<Usage, JsonError> read(const Json& v) {
    auto o = TEMBREL_TRY(ObjectReader::open(v, "struct Usage"));
    return Usage{TEMBREL_TRY(o.required<std::string>("appName")), TEMBREL_TRY(o.required<std::string>("windowTitle")),
                 TEMBREL_TRY(o.optional<std::string>("url")), TEMBREL_TRY(o.required<std::int64_t>("durationSecs")),
                 TEMBREL_TRY(o.required<std::string>("startedAt"))};
  }
};
template <>
struct JsonRead<Slot> {
  static std::expected<Slot, JsonError> read(const Json& v) {
    auto o = TEMBREL_TRY(ObjectReader::open(v, "struct Slot"));
    Slot s;
    s.client_id = TEMBREL_TRY(o.required<std::string>("clientId"));
    s.project_id = TEMBREL_TRY(o.required<std::string>("projectId"));
    s.started_at = TEMBREL_TRY(o.required<std::string>("startedAt"));
    s.ended_at = TEMBREL_TRY(o.required<std::string>("endedAt"));
    s.time_type = TEMBREL_TRY(o.required<std::string>("timeType"));
    s.duration_secs = TEMBREL_TRY(o.required<std::int64_t>("durationSecs"));
    s.activity = TEMBREL_TRY(o.required<std::uint8_t>("activityPercent"));
    s.keyboard = TEMBREL_TRY(o.required<std::uint8_t>("keyboardPercent"));
    s.mouse = TEMBREL_TRY(o.required<std::uint8_t>("mousePercent"));
    s.is_break = TEMBREL_TRY(o.required<bool>("isBreak"));
    s.usage = TEMBREL_TRY(o.required<std::vector<Usage>>("appUsage"));
    return s;
  }
};

namespace {

void set_rate(benchmark::State& state) {
  auto bytes = static_cast<double>(document().size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
  state.counters["MB"] = benchmark::Counter(bytes / 1e6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
  state.counters["doc_MB"] = bytes / 1e6;
}

void BM_StrictParse(benchmark::State& state) {
  for (auto _ : state) {
    auto r = parse_strict(document());
    if (!r) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(r);
  }
  set_rate(state);
}
BENCHMARK(BM_StrictParse)->Unit(benchmark::kMillisecond);

void BM_StrictParseAndRead(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = parse_strict(document());
    auto o = ObjectReader::open(*tree);
    auto slots = o->required<std::vector<Slot>>("timeEntries");
    if (!slots) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(slots);
  }
  set_rate(state);
}
BENCHMARK(BM_StrictParseAndRead)->Unit(benchmark::kMillisecond);

// The library's own lenient parser, for comparison.
void BM_LenientParse(benchmark::State& state) {
  for (auto _ : state) {
    auto r = Json::parse(document());
    benchmark::DoNotOptimize(r);
  }
  set_rate(state);
}
BENCHMARK(BM_LenientParse)->Unit(benchmark::kMillisecond);

void BM_Dump(benchmark::State& state) {
  auto tree = *parse_strict(document());
  for (auto _ : state) {
    auto s = dump(tree);
    benchmark::DoNotOptimize(s);
  }
  set_rate(state);
}
BENCHMARK(BM_Dump)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tembrel::util::json
