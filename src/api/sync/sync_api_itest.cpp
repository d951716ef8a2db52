// The six operations over real HTTP against the service stand-in (and a server that never answers).
#include "api/sync/sync_api.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "support/dev_service.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::api::sync {
namespace {

using util::runtime::block_on;

class SyncApiAgainstTheStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = ApiConfig{service_.api_base()};
    auto c = build_api_client(config_);
    ASSERT_TRUE(c);
    client_.emplace(std::move(*c));
    auto issued = nlohmann::json::parse(service_.control("account/issue").body);
    token_ = issued["access_token"].get<std::string>();
    refresh_ = issued["refresh_token"].get<std::string>();
  }

  nlohmann::json state() const { return nlohmann::json::parse(service_.control_get("sync/state").body); }
  std::size_t requests_to(const std::string& path) const {
    return nlohmann::json::parse(service_.control_get("requests?path=" + path).body)["requests"].size();
  }

  SyncTimeEntry entry(std::string client_id) const {
    SyncTimeEntry e;
    e.projectId = "project-1";
    e.startedAt = "2024-03-05T10:00:00Z";
    e.endedAt = "2024-03-05T10:10:00Z";
    e.durationSeconds = 600;
    e.clientId = std::move(client_id);
    e.type = "WORK";
    return e;
  }

  testing::DevService service_;
  util::runtime::Runtime rt_;
  ApiConfig config_;
  std::optional<HttpClient> client_;
  std::string token_, refresh_;
  const ClientInfo info_{"dev-1", "1.0.36", "linux"};
};

TEST_F(SyncApiAgainstTheStandIn, UploadsReachTheServiceAndRepeatsAreRecognised) {
  HttpSyncApi api(config_);
  auto batch = block_on(rt_, api.sync_time_entries(*client_, token_, info_, {entry("c-1"), entry("c-2")}));
  ASSERT_TRUE(batch) << fmt_api_error(batch.error());
  ASSERT_EQ(batch->entries.size(), 2u);
  EXPECT_TRUE(batch->entries[0].synced);
  const std::string te = batch->entries[0].timeEntryId;
  auto again = block_on(rt_, api.sync_time_entries(*client_, token_, info_, {entry("c-1")}));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->entries[0].deduped);
  EXPECT_EQ(again->entries[0].timeEntryId, te);

  IdlePeriodUpload idle{te, "i-1", "2024-03-05T10:02:00Z", "2024-03-05T10:04:00Z", 120};
  auto idle_answer = block_on(rt_, api.upload_idle_period(*client_, token_, info_, idle));
  ASSERT_TRUE(idle_answer) << fmt_api_error(idle_answer.error());
  EXPECT_TRUE(idle_answer->idlePeriodId);

  testing::TempDir dir;
  const std::string bytes("\xff\xd8 jpeg \0 bytes \xff\xd9", 19);
  testing::write_file(dir / "screenshot_1_m0_1.jpg", bytes);
  ScreenshotUpload shot{te, "s-1", (dir / "screenshot_1_m0_1.jpg").string(), "2024-03-05T10:03:00.500+00:00", 40, 10, 30};
  auto shot_answer = block_on(rt_, api.upload_screenshot(*client_, token_, info_, shot));
  ASSERT_TRUE(shot_answer) << fmt_api_error(shot_answer.error());
  EXPECT_EQ(shot_answer->canonicalTakenAt, "2024-03-05T10:03:00.500+00:00");
  auto shot_again = block_on(rt_, api.upload_screenshot(*client_, token_, info_, shot));
  ASSERT_FALSE(shot_again);
  EXPECT_EQ(fmt_api_error(shot_again.error()), "409 DUPLICATE_SCREENSHOT");

  NoteUpload note{"n-1", "project-1", "wrote the \"report\"", "2024-03-05T10:05:00Z"};
  auto note_answer = block_on(rt_, api.upload_note(*client_, token_, info_, note));
  ASSERT_TRUE(note_answer) << fmt_api_error(note_answer.error());
  EXPECT_TRUE(note_answer->noteId);
  EXPECT_EQ(fmt_api_error(block_on(rt_, api.upload_note(*client_, token_, info_, note)).error()), "409 DUPLICATE_NOTE");

  const auto stored = state();
  ASSERT_EQ(stored["screenshots"].size(), 1u);
  EXPECT_EQ(stored["screenshots"][0]["bytes"], bytes.size());
  EXPECT_EQ(stored["screenshots"][0]["contentType"], "image/jpeg");
  EXPECT_EQ(stored["screenshots"][0]["fields"]["keyboardActivityPercent"], "10");
  EXPECT_EQ(stored["notes"][0]["content"], "wrote the \"report\"");
  // Every upload carried the sync client's identifying header.
  const auto sent = nlohmann::json::parse(service_.control_get("requests?path=/api/v1/desktop/notes").body)["requests"];
  EXPECT_EQ(sent[0]["headers"]["x-client-type"], "DESKTOP");

  auto refreshed = block_on(rt_, api.refresh_access_token(refresh_));
  ASSERT_TRUE(refreshed);
  EXPECT_FALSE(refreshed->access_token.empty());
  auto refused = block_on(rt_, api.refresh_access_token("unknown"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(fmt_api_error(refused.error()), "401 INVALID_REFRESH_TOKEN");
}

TEST_F(SyncApiAgainstTheStandIn, RefusalsFailuresAndUnreadableAnswers) {
  HttpSyncApi api(config_);
  log::LogCapture logs;
  const std::string sync_path = "/api/v1/desktop/time-entries/sync-v2";

  service_.control("script", R"({"method":"POST","path":")" + sync_path +
                                 R"(","status":500,"headers":{"content-type":"text/html"},"raw":"<html><body>down</body></html>"})");
  auto html = block_on(rt_, api.sync_time_entries(*client_, token_, info_, {entry("c-1")}));
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error(), ApiError::http(500));
  EXPECT_TRUE(logs.contains("[sync] server error response body: <html><body>down</body></html>"));

  service_.control("script", R"({"method":"POST","path":")" + sync_path + R"(","status":409,"body":{"code":"PERIOD_LOCKED"}})");
  EXPECT_EQ(block_on(rt_, api.sync_time_entries(*client_, token_, info_, {})).error(), ApiError::http(409, "PERIOD_LOCKED"));

  for (const char* raw : {"", "{\"entries\":[{\"error\":{}}]}", "{\"entries\":[]} trailing"}) {
    service_.control("script", R"({"method":"POST","path":")" + sync_path + R"(","status":200,"raw":)" +
                                   nlohmann::json(raw).dump() + "}");
    auto bad = block_on(rt_, api.sync_time_entries(*client_, token_, info_, {}));
    ASSERT_FALSE(bad) << raw;
    EXPECT_EQ(bad.error(), ApiError::transport("error decoding response body")) << raw;
  }

  // A 2xx answer carrying an error member is a success for the caller to judge.
  service_.control("script", R"({"method":"POST","path":"/api/v1/desktop/notes","status":200,"body":{"error":{"code":"LATER"}}})");
  auto judged = block_on(rt_, api.upload_note(*client_, token_, info_, NoteUpload{"n", "project-1", "c", "t"}));
  ASSERT_TRUE(judged);
  EXPECT_EQ(judged->error->code, "LATER");

  // Idle periods for an unknown time entry: the body is logged, the code kept.
  auto missing = block_on(rt_, api.upload_idle_period(*client_, token_, info_, IdlePeriodUpload{"nope", "i", "a", "b", 1}));
  EXPECT_EQ(missing.error(), ApiError::http(404, "TIME_ENTRY_NOT_FOUND"));
  EXPECT_TRUE(logs.contains("[sync] idle period upload error body: {\"code\":\"TIME_ENTRY_NOT_FOUND\""));
}

TEST_F(SyncApiAgainstTheStandIn, ServerIdsStayOnePathSegment) {
  HttpSyncApi api(config_);
  // An id with a slash and dots cannot climb to another address of the service.
  auto r = block_on(rt_, api.upload_idle_period(*client_, token_, info_, IdlePeriodUpload{"../../notes", "i", "a", "b", 1}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status(), 404);
  EXPECT_EQ(requests_to("/api/v1/desktop/notes"), 0u);
  EXPECT_EQ(requests_to("/api/v1/desktop/time-entries/..%252F..%252Fnotes/idle-periods"), 1u);
  EXPECT_EQ(idle_periods_url("https://h/api/v1", "a b/c"), "https://h/api/v1/desktop/time-entries/a%20b%2Fc/idle-periods");
  EXPECT_EQ(screenshots_url("https://h/api/v1", "9f1c-2"), "https://h/api/v1/desktop/time-entries/9f1c-2/screenshots");
}

TEST_F(SyncApiAgainstTheStandIn, HeaderValuesWithControlCharactersAreRefusedBeforeSending) {
  HttpSyncApi api(config_);
  for (const char* token : {"tok\r\nX-Injected: 1", "tok\x01", "tok\x7f"}) {
    auto r = block_on(rt_, api.upload_note(*client_, token, info_, NoteUpload{"n", "project-1", "c", "t"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ApiError::transport("builder error"));
  }
  EXPECT_EQ(requests_to("/api/v1/desktop/notes"), 0u);
  // A tab is allowed in a header value.
  EXPECT_TRUE(block_on(rt_, api.upload_note(*client_, "tok\tx", info_, NoteUpload{"n", "project-1", "c", "t"})).error().is_http());
}

TEST_F(SyncApiAgainstTheStandIn, ScreenshotFilesThatCannotBeRead) {
  HttpSyncApi api(config_);
  testing::TempDir dir;
  for (const auto& path : {dir / "missing.jpg", dir / "no-folder" / "missing.jpg"}) {
    auto r = block_on(rt_, api.upload_screenshot(*client_, token_, info_, ScreenshotUpload{"te", "s", path.string(), "t", 0, 0, 0}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ApiError::transport("No such file or directory (os error 2)"));
  }
  auto folder = block_on(rt_, api.upload_screenshot(*client_, token_, info_, ScreenshotUpload{"te", "s", dir.path().string(), "t", 0, 0, 0}));
  EXPECT_EQ(folder.error(), ApiError::transport("Is a directory (os error 21)"));
  EXPECT_EQ(requests_to("/api/v1/desktop/time-entries/te/screenshots"), 0u);
}

TEST_F(SyncApiAgainstTheStandIn, ProbeCountsAnyAnswerAsOnline) {
  HttpSyncApi api(config_);
  EXPECT_TRUE(block_on(rt_, api.connectivity_probe(*client_)));  // the base address itself answers 404
  service_.control("script", R"({"method":"GET","path":"/api/v1","status":500,"raw":"down"})");
  EXPECT_TRUE(block_on(rt_, api.connectivity_probe(*client_)));
  const auto probes = nlohmann::json::parse(service_.control_get("requests?path=/api/v1").body)["requests"];
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_FALSE(probes[0]["headers"].contains("authorization"));

  HttpSyncApi nowhere(ApiConfig{"http://127.0.0.1:1/api/v1"});
  EXPECT_FALSE(block_on(rt_, nowhere.connectivity_probe(*client_)));
}

TEST(SyncApiProbe, SilentServerIsOfflineWithinTheProbeLimit) {
  // Accepts connections (the kernel completes them) and never answers.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/api/v1";

  util::runtime::Runtime rt;
  // The client's own limit is far longer than the probe's: only the probe's limit can end it.
  auto client = HttpClient::build(HttpClientOptions{std::chrono::minutes(5), client_type_headers()});
  ASSERT_TRUE(client);
  HttpSyncApi api(ApiConfig{base});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(block_on(rt, api.connectivity_probe(*client)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
  ::close(fd);
}

}  // namespace
}  // namespace tembrel::api::sync
