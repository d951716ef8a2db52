// Request bodies byte for byte, and the strict readers of the answers.
#include "api/sync/records.hpp"

#include <gtest/gtest.h>

namespace tembrel::api::sync {
namespace {

const ClientInfo kClient{"dev-1", "1.0.36", "linux"};

SyncTimeEntry entry() {
  SyncTimeEntry e;
  e.projectId = "p-1";
  e.startedAt = "2024-03-05T11:00:00+01:00";
  e.endedAt = "2024-03-05T11:10:00+01:00";
  e.startedAtLocalDate = "2024-03-05";
  e.durationSeconds = 600;
  e.activityPercent = 50;
  e.keyboardActivityPercent = 20;
  e.mouseActivityPercent = -3;
  e.clientId = "c-1";
  e.type = "WORK";
  return e;
}

TEST(SyncBodies, TimeEntryBatchKeepsDeclaredOrderWithoutWhitespace) {
  auto with_network = entry();
  with_network.network = SyncNetwork{"203.0.113.7", "aa:bb:cc:dd:ee:ff", std::nullopt};
  with_network.appActivity.push_back({"Editor", "say \"hi\"\\\n\ttab\x01 — naïve 😀", std::nullopt, 30,
                                      "2024-03-05T10:00:00Z"});
  with_network.appActivity.push_back({"Browser", "Docs", "https://example.com/?q=a&b", 0, "2024-03-05T10:01:00Z"});
  auto bare = entry();
  bare.startedAtLocalDate.reset();
  bare.clientId.reset();
  bare.type = "BREAK";
  auto mac_only = entry();
  mac_only.network = SyncNetwork{std::nullopt, "aa:bb:cc:dd:ee:ff", "ip_endpoint_unresponsive"};
  auto empty_network = entry();
  empty_network.network = SyncNetwork{};

  EXPECT_EQ(sync_time_entries_body(kClient, {with_network, bare}),
            R"({"deviceId":"dev-1","clientVersion":"1.0.36","os":"linux","entries":[)"
            R"({"projectId":"p-1","startedAt":"2024-03-05T11:00:00+01:00","endedAt":"2024-03-05T11:10:00+01:00",)"
            R"("startedAtLocalDate":"2024-03-05","durationSeconds":600,"activityPercent":50,)"
            R"("keyboardActivityPercent":20,"mouseActivityPercent":-3,"appActivity":[)"
            R"({"appName":"Editor","windowTitle":"say \"hi\"\\\n\ttab\u0001 — naïve 😀","url":null,)"
            R"("durationSeconds":30,"startedAt":"2024-03-05T10:00:00Z"},)"
            R"({"appName":"Browser","windowTitle":"Docs","url":"https://example.com/?q=a&b","durationSeconds":0,)"
            R"("startedAt":"2024-03-05T10:01:00Z"}],"clientId":"c-1","type":"WORK",)"
            R"("network":{"ip":"203.0.113.7","mac":"aa:bb:cc:dd:ee:ff"}},)"
            R"({"projectId":"p-1","startedAt":"2024-03-05T11:00:00+01:00","endedAt":"2024-03-05T11:10:00+01:00",)"
            R"("durationSeconds":600,"activityPercent":50,"keyboardActivityPercent":20,"mouseActivityPercent":-3,)"
            R"("appActivity":[],"type":"BREAK"}]})");
  EXPECT_NE(sync_time_entries_body(kClient, {mac_only}).find(
                R"("type":"WORK","network":{"mac":"aa:bb:cc:dd:ee:ff","unavailabilityReason":"ip_endpoint_unresponsive"}})"),
            std::string::npos);
  EXPECT_NE(sync_time_entries_body(kClient, {empty_network}).find(R"("network":{}})"), std::string::npos);
  EXPECT_EQ(sync_time_entries_body(kClient, {}), R"({"deviceId":"dev-1","clientVersion":"1.0.36","os":"linux","entries":[]})");
}

TEST(SyncBodies, GenericBodiesComeInAscendingKeyOrder) {
  IdlePeriodUpload idle{"te-1", "i-1", "2024-03-05T10:02:00Z", "2024-03-05T10:07:00Z", 300};
  EXPECT_EQ(idle_period_body(kClient, idle),
            R"({"clientIdleId":"i-1","clientVersion":"1.0.36","deviceId":"dev-1","durationSeconds":300,)"
            R"("endedAt":"2024-03-05T10:07:00Z","os":"linux","startedAt":"2024-03-05T10:02:00Z"})");
  NoteUpload note{"n-1", "p-1", "  \"quoted\" \\ \b\f\n\r\t\x1f über ✓  ", "2024-03-05T10:00:00Z"};
  EXPECT_EQ(note_body(kClient, note),
            R"({"clientNoteId":"n-1","clientVersion":"1.0.36","content":"  \"quoted\" \\ \b\f\n\r\t\u001f über ✓  ",)"
            R"("createdAt":"2024-03-05T10:00:00Z","deviceId":"dev-1","os":"linux","projectId":"p-1"})");
  NoteUpload empty{"n-2", "p-1", "", "2024-03-05T10:00:00Z"};
  EXPECT_NE(note_body(kClient, empty).find(R"("content":"")"), std::string::npos);
}

TEST(SyncBodies, ScreenshotMultipartHasItsPartsInOrder) {
  ScreenshotUpload shot{"te-1", "s-1", "/data/screens/screenshot_1_m0_2.jpg", "2024-03-05T10:00:00.250+00:00", 70, -1, 5};
  const std::string bytes("\xff\xd8\x00\r\n--x\xff\xd9", 9);
  auto body = screenshot_multipart_body(kClient, shot, bytes, "b-1");
  EXPECT_EQ(body.content_type, "multipart/form-data; boundary=b-1");
  const std::string field = "\r\nContent-Disposition: form-data; name=";
  std::string expected = "--b-1" + field + "\"file\"; filename=\"screenshot_1_m0_2.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" +
                         bytes + "\r\n";
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"deviceId", "dev-1"}, {"clientVersion", "1.0.36"}, {"os", "linux"}, {"clientScreenshotId", "s-1"},
           {"takenAt", "2024-03-05T10:00:00.250+00:00"}, {"activityPercent", "70"}, {"keyboardActivityPercent", "-1"},
           {"mouseActivityPercent", "5"}})
    expected += "--b-1" + field + "\"" + k + "\"\r\n\r\n" + v + "\r\n";
  expected += "--b-1" + field + "\"sha256\"\r\n\r\n" + sha256_hex(bytes) + "\r\n--b-1--\r\n";
  EXPECT_EQ(body.bytes, expected);

  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const auto boundary = new_multipart_boundary();
  EXPECT_EQ(boundary.size(), 4 * 16 + 3);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_NE(boundary, new_multipart_boundary());
}

TEST(SyncBodies, ScreenshotFileNameAndContentType) {
  struct Case {
    const char* path;
    const char* name;
    const char* type;
  };
  for (const auto& c : std::initializer_list<Case>{{"/a/b/shot.jpg", "shot.jpg", "image/jpeg"},
                                                    {"/a/b/shot.jpeg", "shot.jpeg", "image/jpeg"},
                                                    {"/a/.jpg", ".jpg", "image/jpeg"},
                                                    {"/a/shot.JPG", "shot.JPG", "image/png"},
                                                    {"/a/shot.jpeg.bak", "shot.jpeg.bak", "image/png"},
                                                    {"/a/..", "", "image/png"},
                                                    {"/", "", "image/png"}}) {
    EXPECT_EQ(screenshot_file_name(c.path), c.name) << c.path;
    EXPECT_EQ(screenshot_content_type(screenshot_file_name(c.path)), c.type) << c.path;
  }
}

TEST(SyncReaders, TimeEntryAnswerAliasesAndDefaults) {
  auto r = read_sync_time_entries_response(
      R"( {"entries":[{"clientId":"c-1","id":"te-1","status":"SYNCED","debug":{"x":[1,2]}},)"
      R"({"timeEntryId":"te-2","status":"UPLOADED","deduped":true,"startedAt":"s","normalizedDurationSeconds":590},)"
      R"({"status":"FAILED","reason":"NO_ACCESS","error":{"code":"NO_ACCESS"}},)"
      R"({"synced":null,"reason":null,"error":null},{"synced":true},{"status":""}],)"
      R"("synced":2,"requestId":null} )");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->entries.size(), 6u);
  EXPECT_EQ(r->entries[0], (SyncEntryResult{"c-1", "te-1", true, false, "", {}, {}, {}}));
  EXPECT_EQ(r->entries[1], (SyncEntryResult{"", "te-2", true, true, "s", {}, 590, {}}));
  EXPECT_EQ(r->entries[2], (SyncEntryResult{"", "", false, false, "", "NO_ACCESS", {}, SyncErrorResponse{"NO_ACCESS", "", false}}));
  EXPECT_EQ(r->entries[3], SyncEntryResult{});
  EXPECT_TRUE(r->entries[4].synced);
  EXPECT_FALSE(r->entries[5].synced);
  EXPECT_EQ(r->synced, 2);
  EXPECT_EQ(r->failed, 0);
  EXPECT_FALSE(r->requestId);
  auto empty = read_sync_time_entries_response(R"({"entries":[],"synced":0,"failed":0,"requestId":"r"})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(empty->requestId, "r");
}

TEST(SyncReaders, EveryRefusalMakesTheWholeAnswerUnreadable) {
  for (const char* body : {
           "",
           "   ",
           R"({"entries":[]} x)",
           R"({"entries":[]}{})",
           R"({"synced":1})",                                    // entries required
           R"({"entries":{}})",
           R"({"entries":[], "entries":[]})",                    // duplicated key
           R"({"entries":[{"id":"a","timeEntryId":"b"}]})",      // alias and key together
           R"({"entries":[{"status":true,"synced":true}]})",
           R"({"entries":[{"status":1}]})",
           R"({"entries":[{"status":[]}]})",
           R"({"entries":[{"timeEntryId":null}]})",
           R"({"entries":[{"clientId":5}]})",
           R"({"entries":[{"startedAt":null}]})",
           R"({"entries":[{"deduped":null}]})",
           R"({"entries":[{"normalizedDurationSeconds":1.5}]})",
           R"({"entries":[{"normalizedDurationSeconds":1e3}]})",
           R"({"entries":[{"normalizedDurationSeconds":9223372036854775808}]})",
           R"({"entries":[{"error":{"message":"no code"}}]})",
           R"({"entries":[{"error":{"code":"X","message":null}}]})",
           R"({"entries":[{"error":{"code":"X","retryable":"yes"}}]})",
           R"({"entries":[{"error":"X"}]})",
           R"({"entries":["x"]})",
           R"({"entries":[],"synced":null})",
           R"({"entries":[],"failed":2.0})",
           R"({"entries":[],"requestId":7})",
           R"([])",
       })
    EXPECT_FALSE(read_sync_time_entries_response(body)) << body;
}

TEST(SyncReaders, UploadAnswers) {
  auto idle = read_idle_period_response("{}");
  ASSERT_TRUE(idle);
  EXPECT_EQ(*idle, IdlePeriodResponse{});
  auto idle_full = read_idle_period_response(
      R"({"idlePeriodId":null,"deduped":true,"normalizedDurationSeconds":60,"error":{"code":"E","message":"m","retryable":true}})");
  ASSERT_TRUE(idle_full);
  EXPECT_EQ(*idle_full, (IdlePeriodResponse{{}, true, 60, SyncErrorResponse{"E", "m", true}}));

  auto shot = read_screenshot_response("{}");
  ASSERT_TRUE(shot);
  EXPECT_EQ(*shot, ScreenshotResponse{});
  EXPECT_EQ(read_screenshot_response(R"({"takenAt":"t"})")->canonicalTakenAt, "t");
  EXPECT_EQ(read_screenshot_response(R"({"canonicalTakenAt":"t","url":"u"})")->url, "u");
  EXPECT_EQ(read_screenshot_response(R"({"canonicalTakenAt":null})")->canonicalTakenAt, std::nullopt);
  EXPECT_EQ(read_screenshot_response(R"(["u",true,"t",{"code":"C"}])").value(),
            (ScreenshotResponse{"u", true, "t", SyncErrorResponse{"C", "", false}}));
  EXPECT_EQ(read_screenshot_response(R"({"error":{"code":"PLAN"}})")->error->code, "PLAN");

  auto note = read_note_response("{}");
  ASSERT_TRUE(note);
  EXPECT_EQ(*note, NoteResponse{});
  EXPECT_EQ(read_note_response(R"({"noteId":"n","deduped":false})")->noteId, "n");
  EXPECT_EQ(read_note_response(R"(["n"])")->noteId, "n");

  for (const char* body : {"", R"({"deduped":null})", R"({"idlePeriodId":3})", R"({"error":{}})",
                           R"({"normalizedDurationSeconds":"60"})"})
    EXPECT_FALSE(read_idle_period_response(body)) << body;
  for (const char* body : {"", R"({"takenAt":"a","canonicalTakenAt":"b"})", R"({"url":null})", R"({"deduped":null})",
                           R"(["u",true,"t",null,"extra"])"})
    EXPECT_FALSE(read_screenshot_response(body)) << body;
  for (const char* body : {"", R"({"deduped":null})", R"({"noteId":1})", R"({"noteId":"a","noteId":"b"})"})
    EXPECT_FALSE(read_note_response(body)) << body;
}

}  // namespace
}  // namespace tembrel::api::sync
