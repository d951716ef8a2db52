#include "app_tracker/sampling/helper_protocol.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tembrel::app_tracker::sampling {
namespace {

TEST(HelperRequestReader, AcceptsOnlyVersionOneSample) {
  const std::pair<std::string, bool> cases[] = {
      {"{\"v\":1,\"request\":\"sample\"}", true},
      {"{\"request\":\"sample\",\"v\":1}", true},                 // keys reversed
      {"  {\"v\":1,\"request\":\"sample\"}\t\r", true},           // white space around
      {"{ \"v\" : 1 , \"request\" : \"sample\" , \"x\":[1]}", true},  // JSON spaces, unknown key
      {"{\"v\":1,\"request\":\"s\\u0061mple\"}", true},          // compared after escapes
      {"{\"v\":2,\"request\":\"sample\"}", false},                // wrong version
      {"{\"v\":0,\"request\":\"sample\"}", false},
      {"{\"v\":1,\"request\":\"Sample\"}", false},                // wrong kind (case)
      {"{\"v\":1,\"request\":\"status\"}", false},
      {"{\"v\":1.0,\"request\":\"sample\"}", false},              // a float version
      {"{\"v\":1e0,\"request\":\"sample\"}", false},
      {"{\"v\":-1,\"request\":\"sample\"}", false},
      {"{\"v\":\"1\",\"request\":\"sample\"}", false},
      {"{\"v\":4294967297,\"request\":\"sample\"}", false},
      {"{\"v\":1,\"v\":1,\"request\":\"sample\"}", false},        // duplicate keys
      {"{\"v\":1,\"request\":\"sample\",\"request\":\"sample\"}", false},
      {"{\"v\":1}", false},                                       // missing key
      {"{\"request\":\"sample\"}", false},
      {"", false},
      {"not json", false},
      {"[1,\"sample\"]", false},
      {"{\"v\":1,\"request\":\"sample\"} x", false},              // something after the object
      {"{\"v\":1,\"request\":\"sample\"}{}", false},
      {"{\"v\":1,\"request\":\"sa\xffmple\"}", false},            // bad UTF-8
  };
  for (const auto& [line, accepted] : cases) {
    auto r = parse_helper_request(line);
    EXPECT_EQ(r && is_accepted_request(*r), accepted) << line;
  }
}

TEST(HelperAnswerReader, Classification) {
  const std::string window = "\"window\":{\"app\":\"Firefox\",\"title\":\"T\"}";
  struct Case {
    std::string line;
    AnswerKind kind;
    std::optional<std::string> url = std::nullopt;
  };
  const Case cases[] = {
      {"{\"v\":1," + window + "}", AnswerKind::Sample},
      {"{\"v\":1," + window + ",\"url\":\"example.com\"}", AnswerKind::Sample, "example.com"},
      {"{\"v\":1," + window + ",\"error\":\"os\"}", AnswerKind::Sample},
      {"{\"v\":1," + window + ",\"url\":null}", AnswerKind::Sample},
      {"{\"v\":1,\"window\":{\"app\":\"a\",\"title\":\"t\",\"pid\":5}}", AnswerKind::Sample},
      {"{\"v\":1,\"error\":\"os\"}", AnswerKind::HelperError},
      {"{\"v\":1,\"window\":null,\"error\":\"os\",\"extra\":[1,2]}", AnswerKind::HelperError},
      {"{\"v\":1,\"url\":\"example.com\",\"error\":\"os\"}", AnswerKind::HelperError},
      {"{\"v\":1,\"error\":\"anything\"}", AnswerKind::HelperError},
      {"   {\"v\":1,\"error\":\"os\"}\r", AnswerKind::HelperError},
      {"{\"v\":1,\"error\":\"os\"}\t", AnswerKind::HelperError},
      {"{\"v\":1}", AnswerKind::Unusable},
      {"{\"v\":2," + window + "}", AnswerKind::Unusable},
      {"{\"v\":1.5," + window + "}", AnswerKind::Unusable},
      {"{\"v\":null," + window + "}", AnswerKind::Unusable},
      {"{\"v\":1,\"window\":{\"app\":\"a\"}}", AnswerKind::Unusable},
      {"{\"v\":1,\"window\":{\"app\":\"a\",\"title\":null}}", AnswerKind::Unusable},
      {"{\"v\":1,\"window\":{\"app\":1,\"title\":\"t\"}}", AnswerKind::Unusable},
      {"{\"v\":1,\"window\":[\"a\",\"t\"]}", AnswerKind::Unusable},
      {"{\"v\":1," + window + ",\"url\":5}", AnswerKind::Unusable},
      {"{\"v\":1,\"error\":false}", AnswerKind::Unusable},
      {"{\"v\":1,\"error\":\"os\"} x", AnswerKind::Unusable},
      {"{\"v\":1,\"window\":{\"app\":\"a\",\"app\":\"b\",\"title\":\"t\"}}", AnswerKind::Unusable},
      {"{\"v\":1,\"error\":\"os\",\"error\":\"os\"}", AnswerKind::Unusable},
      {"", AnswerKind::Unusable},
  };
  for (const auto& c : cases) {
    auto a = classify_answer_line(c.line);
    EXPECT_EQ(a.kind, c.kind) << c.line;
    if (c.kind == AnswerKind::Sample) {
      EXPECT_EQ(a.sample.url, c.url) << c.line;
    }
  }
}

TEST(HelperWriter, ExactLinesAndEscapes) {
  EXPECT_EQ(HELPER_REQUEST_LINE.size(), 27u);
  EXPECT_EQ(write_helper_response(response_for(std::nullopt)), "{\"v\":1,\"error\":\"os\"}\n");
  EXPECT_EQ(write_helper_response(response_for(WindowSample{"Firefox", "a/b", "https://x/"})),
            "{\"v\":1,\"window\":{\"app\":\"Firefox\",\"title\":\"a/b\"},\"url\":\"https://x/\"}\n");
  const std::string title = "q\"\\\b\t\n\f\r\x01\x1f\x7f \xC3\xA9";
  const auto line = write_helper_response(response_for(WindowSample{"A", title, std::nullopt}));
  EXPECT_EQ(line, "{\"v\":1,\"window\":{\"app\":\"A\",\"title\":\"q\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f "
                  "\xC3\xA9\"}}\n");
  // One line, and the title comes back whole.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  auto back = classify_answer_line(line.substr(0, line.size() - 1));
  ASSERT_EQ(back.kind, AnswerKind::Sample);
  EXPECT_EQ(back.sample.window_title, title);
}

TEST(LineSplitter, FramingAndOverlongLines) {
  LineSplitter s(16);
  auto lines = s.feed("one\r\ntwo\n\nthr");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "one");
  EXPECT_EQ(lines[1].text, "two");
  EXPECT_EQ(lines[2].text, "");
  lines = s.feed("ee\r\r\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "three\r");  // only one CR goes with the LF
  // Exactly the limit (a CR beyond it is still fine); one more byte is over-long.
  lines = s.feed(std::string(16, 'a') + "\r\n" + std::string(17, 'b') + "\nafter\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, std::string(16, 'a'));
  EXPECT_FALSE(lines[0].overlong);
  EXPECT_TRUE(lines[1].overlong);
  EXPECT_EQ(lines[2].text, "after");
  // An over-long line split over many reads is dropped up to its LF.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(s.feed(std::string(10, 'x')).empty());
  lines = s.feed("\nok\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].overlong);
  EXPECT_EQ(lines[1].text, "ok");
  // The last fragment without LF counts.
  s.feed("tail");
  auto last = s.finish();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->text, "tail");
  EXPECT_FALSE(s.finish());
}

// Random input must never crash either reader or make it accept garbage silently as a sample.
TEST(HelperProtocolFuzz, RandomAndMutatedLinesNeverCrash) {
  std::mt19937 rng(20240305);
  const std::vector<std::string> seeds = {
      std::string(HELPER_REQUEST_LINE.substr(0, 26)),
      "{\"v\":1,\"window\":{\"app\":\"Firefox\",\"title\":\"T\"},\"url\":\"example.com\"}",
      "{\"v\":1,\"error\":\"os\"}",
  };
  const std::string alphabet = "{}[]\":,\\ vwindowapptitleurlerror0123456789.-+eE\r\n\t\x01\xff\xc3\xa9";
  std::size_t samples = 0;
  for (int round = 0; round < 50000; ++round) {
    std::string line;
    if (round % 2 == 0) {
      const auto n = rng() % 64;
      for (std::size_t i = 0; i < n; ++i) line.push_back(static_cast<char>(rng() % 256));
    } else {
      line = seeds[rng() % seeds.size()];
      const auto edits = 1 + rng() % 4;
      for (std::size_t e = 0; e < edits && !line.empty(); ++e) {
        const auto pos = rng() % line.size();
        switch (rng() % 3) {
          case 0: line[pos] = alphabet[rng() % alphabet.size()]; break;
          case 1: line.erase(pos, 1); break;
          default: line.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
        }
      }
    }
    auto req = parse_helper_request(line);
    if (req && is_accepted_request(*req)) {
      EXPECT_EQ(req->v, 1u);
    }
    auto a = classify_answer_line(line);
    if (a.kind == AnswerKind::Sample) ++samples;
    LineSplitter s(32);
    (void)s.feed(line);
    (void)s.finish();
  }
  // Mutations of the sample answer that keep it valid do occur; the check is that nothing crashed.
  EXPECT_GT(samples, 0u);
}

}  // namespace
}  // namespace tembrel::app_tracker::sampling
