#include "crash/audit.hpp"
#include "crash/client.hpp"
#include "crash/dsn.hpp"
#include "crash/panic.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tembrel::crash {
namespace {

TEST(DsnTest, ParsesKeyHostPathAndProject) {
  struct Case {
    std::string dsn, url, key;
  } ok[] = {
      {"https://abc123@o1.ingest.example.io/4506", "https://o1.ingest.example.io/api/4506/envelope/", "abc123"},
      {"http://pub:secret@127.0.0.1:9000/42", "http://127.0.0.1:9000/api/42/envelope/", "pub"},
      {"https://k@host.example/sub/path/7/", "https://host.example/sub/path/api/7/envelope/", "k"},
  };
  for (auto& c : ok) {
    auto d = parse_dsn(c.dsn);
    ASSERT_TRUE(d) << c.dsn << ": " << d.error().message;
    EXPECT_EQ(d->envelope_url(), c.url);
    EXPECT_EQ(d->public_key, c.key);
    EXPECT_EQ(d->auth_header("c/1"), "Sentry sentry_version=7, sentry_client=c/1, sentry_key=" + c.key);
  }
  for (auto bad : {"", "not a url", "ftp://k@host/1", "https://host/1", "https://k@host/", "https://k@host/1?x=2",
                   "https://k@/1", "https://k@host/1;drop"}) {
    auto d = parse_dsn(bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_TRUE(d.error().message.starts_with("invalid crash-report DSN")) << d.error().message;
  }
}

// Boost.URL 1.81 alone reads these as the dotted address with the rest of the name in the path;
// the reports would go to that address, so the DSN is refused instead.
TEST(DsnTest, HostNamesThatStartLikeAnIpv4AddressAreRefused) {
  for (const char* text : {"http://k@127.0.0.1.example.com/1", "https://k@10.0.0.1.nip.io/api/7",
                           "https://k@192.168.1.20.sslip.io:8443/42"}) {
    auto d = parse_dsn(text);
    ASSERT_FALSE(d) << text << " -> " << d->envelope_url();
    EXPECT_EQ(d.error().message, "invalid crash-report DSN: not an absolute address") << text;
  }
}

TEST(EnvelopeTest, EventAndAttachmentItemsCarryExactLengths) {
  auto dsn = *parse_dsn("http://pub@127.0.0.1:1/42");
  Event e;
  e.event_id = "0d7a2c1e6b8f4a539e213c5f7d9b1a04";
  e.level = Level::Error;
  e.release = release_name();
  e.environment = "production";
  e.message = "line\nwith \xff bad byte";
  const std::string bin("a\nb\0c", 5);
  const std::string env = build_envelope(dsn, e, {{"Tembrel.log", "text/plain", bin}});

  auto take_line = [](std::string_view& s) {
    auto nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    s.remove_prefix(nl + 1);
    return nlohmann::json::parse(line);
  };
  std::string_view rest = env;
  auto header = take_line(rest);
  EXPECT_EQ(header["event_id"], e.event_id);
  auto item = take_line(rest);
  ASSERT_EQ(item["type"], "event");
  const std::size_t len = item["length"];
  auto event = nlohmann::json::parse(rest.substr(0, len));
  rest.remove_prefix(len + 1);
  EXPECT_EQ(event["release"], "Tembrel@1.0.36");
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["message"]["formatted"], "line\nwith \xEF\xBF\xBD bad byte");  // replaced, not thrown
  auto att = take_line(rest);
  EXPECT_EQ(att["filename"], "Tembrel.log");
  ASSERT_EQ(att["length"], bin.size());
  EXPECT_EQ(rest.substr(0, bin.size()), bin);
}

TEST(AuditHookTest, WritesOneLinePerEventAndReturnsItUnchanged) {
  struct Case {
    Level level;
    std::vector<ExceptionInfo> exceptions;
    std::string line_tail;
  } cases[] = {
      {Level::Fatal, {{"std::runtime_error", "boom"}, {"std::logic_error", "x"}}, "level=fatal kind=std::runtime_error"},
      {Level::Warning, {}, "level=warning kind=message"},
      {Level::Info, {{"", "untyped"}}, "level=info kind="},
      {Level::Debug, {}, "level=debug kind=message"},
  };
  for (auto& c : cases) {
    log::LogCapture cap;
    Event e;
    e.event_id = "0d7a2c1e6b8f4a539e213c5f7d9b1a04";
    e.level = c.level;
    e.exceptions = c.exceptions;
    Event out = audit_crash_report_event(e);
    EXPECT_EQ(out.exceptions.size(), e.exceptions.size());
    EXPECT_EQ(out.event_id, e.event_id);
    EXPECT_EQ(cap.messages("audit"),
              std::vector<std::string>{"SENTRY_EVENT id=0d7a2c1e-6b8f-4a53-9e21-3c5f7d9b1a04 " + c.line_tail});
  }
}

TEST(PanicTextTest, TextPayloadsAreTakenOthersAreEmpty) {
  auto of = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return std::current_exception();
    }
  };
  EXPECT_EQ(panic_text(of(std::runtime_error("a cannot move state from Destroyed b"))),
            "a cannot move state from Destroyed b");
  EXPECT_EQ(panic_text(of("static text")), "static text");
  EXPECT_EQ(panic_text(of(std::string("owned text"))), "owned text");
  EXPECT_EQ(panic_text(of(42)), "");
  EXPECT_EQ(describe_exception(of(std::out_of_range("r"))).type, "std::out_of_range");
  EXPECT_EQ(release_name(), "Tembrel@1.0.36");
}

TEST(ClientTest, DisabledClientSendsNothingAndCapturingStillGivesIds) {
  auto c = Client::start({.clock = util::system_clock()});
  ASSERT_TRUE(c);
  EXPECT_FALSE((*c)->enabled());
  auto id = (*c)->capture_message("hello", Level::Warning);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_TRUE((*c)->close());
  EXPECT_FALSE(capture_crash_report_message(c->get(), "x", Level::Warning));
  EXPECT_FALSE(capture_crash_report_message(nullptr, "x", Level::Warning));
}

}  // namespace
}  // namespace tembrel::crash
