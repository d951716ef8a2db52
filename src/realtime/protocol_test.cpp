#include "realtime/protocol.hpp"

#include <random>

#include <gtest/gtest.h>

namespace tembrel::realtime {
namespace {

TEST(RealtimeUrl, DerivedFromTheApiBase) {
  struct Case {
    const char* base;
    const char* url;
  };
  for (const Case& c : {
           Case{"https://api.tembrel.io/api/v1", "wss://api.tembrel.io/socket.io/?EIO=4&transport=websocket"},
           Case{"http://127.0.0.1:5123/api/v1", "ws://127.0.0.1:5123/socket.io/?EIO=4&transport=websocket"},
           Case{"https://[::1]:8443/api/v1?x=1#f", "wss://[::1]:8443/socket.io/?EIO=4&transport=websocket"},
           Case{"ftp://files.example/api/v1", "ftp://files.example/socket.io/?EIO=4&transport=websocket"},
           Case{"not a url", "wss://api.tembrel.io/socket.io/?EIO=4&transport=websocket"},
       }) {
    EXPECT_EQ(build_realtime_url(c.base), c.url) << c.base;
  }
}

// Boost.URL 1.81 alone reads these as the dotted address followed by a path; the token must
// never go to that address, so they count as no address at all.
TEST(RealtimeUrl, HostNamesThatStartLikeAnIpv4AddressAreNeverCutToIt) {
  for (const char* base : {"http://127.0.0.1.example.com/x", "https://10.0.0.1.nip.io/api/v1",
                           "https://192.168.1.20.sslip.io:8443/api/v1"}) {
    EXPECT_EQ(build_realtime_url(base), kFallbackRealtimeUrl) << base;
  }
}

TEST(JoinPacket, TokenWrittenAsAnEscapedJsonString) {
  EXPECT_EQ(join_packet("eyJ.abc-_"), R"(40/realtime,{"token":"eyJ.abc-_"})");
  EXPECT_EQ(join_packet(""), R"(40/realtime,{"token":""})");
  // Left as it stands, this token would close the string and add a member of its own.
  const std::string injected = R"(x","admin":true,"t":"\)";
  const std::string packet = join_packet(injected);
  EXPECT_EQ(packet, R"(40/realtime,{"token":"x\",\"admin\":true,\"t\":\"\\"})");
  auto parsed = util::json::parse_strict(std::string_view(packet).substr(12));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 1u);
  EXPECT_EQ((*parsed)["token"], injected);
}

TEST(HandshakeAndJoinedFrames, Classified) {
  EXPECT_EQ(classify_ack("40"), AckKind::Joined);
  EXPECT_EQ(classify_ack("40/realtime,{\"sid\":\"x\"}"), AckKind::Joined);
  EXPECT_EQ(classify_ack("44/realtime,{\"message\":\"unauthorized\"}"), AckKind::Refused);
  EXPECT_EQ(classify_ack("44"), AckKind::Refused);
  for (const char* t : {"4", "", "2", "41/realtime,", "0{}"}) EXPECT_EQ(classify_ack(t), AckKind::Unexpected) << t;

  EXPECT_EQ(classify_joined_frame("2"), JoinedFrame::Ping);
  EXPECT_EQ(classify_joined_frame("41/realtime,"), JoinedFrame::NamespaceClosed);
  EXPECT_EQ(classify_joined_frame("41/realtime"), JoinedFrame::NamespaceClosed);
  EXPECT_EQ(classify_joined_frame("44"), JoinedFrame::NamespaceError);
  EXPECT_EQ(classify_joined_frame("44/realtime,{}"), JoinedFrame::NamespaceError);
  for (const char* t : {"41", "41/other,", "4", "22", "3", "42/realtime,[\"x\"]"})
    EXPECT_EQ(classify_joined_frame(t), JoinedFrame::Other) << t;
}

TEST(EventPackets, Recognised) {
  struct Case {
    const char* frame;
    int kind;  // 0 unhandled, 1 non-json, 2 event
    const char* name;
    const char* data;
  };
  for (const Case& c : {
           Case{R"(42/realtime,["member.projects.changed",{"a":1}])", 2, "member.projects.changed", R"({"a":1})"},
           Case{R"(2/realtime,["x"])", 2, "x", "null"},
           Case{R"(42["x",null,3])", 2, "x", "null"},
           Case{R"(2[ "x" , [1] ] )", 2, "x", "[1]"},
           Case{R"(42/realtime,[])", 2, "", "null"},
           Case{R"(42/realtime,[7,"y"])", 2, "", R"("y")"},
           Case{R"(42/realtime,12["x"])", 1, nullptr, nullptr},  // acknowledgement id
           Case{R"(42"text")", 1, nullptr, nullptr},
           Case{R"(42/realtime,["x"] junk)", 1, nullptr, nullptr},
           Case{R"(42/realtime,{"a":1})", 1, nullptr, nullptr},
           Case{R"(40/realtime,{"sid":"s"})", 0, nullptr, nullptr},
           Case{R"(43/realtime,1[])", 0, nullptr, nullptr},
           Case{R"(45/realtime,["x"])", 0, nullptr, nullptr},
           Case{R"(42/other,["x"])", 0, nullptr, nullptr},
           Case{R"(4212["x"])", 0, nullptr, nullptr},
           Case{"41", 0, nullptr, nullptr},
           Case{"6", 0, nullptr, nullptr},
           Case{"42", 0, nullptr, nullptr},
       }) {
    const ParsedFrame got = parse_realtime_frame(c.frame);
    ASSERT_EQ(static_cast<int>(got.index()), c.kind) << c.frame;
    if (c.kind == 2) {
      const auto& e = std::get<RealtimeEvent>(got);
      EXPECT_EQ(e.name, c.name) << c.frame;
      EXPECT_EQ(e.data.dump(), c.data) << c.frame;
    }
  }
}

TEST(EventKinds, ByNameAndMember) {
  using util::json::Json;
  const std::string me = "member-1";
  struct Case {
    const char* name;
    Json data;
    RealtimeEventKind kind;
  };
  const std::vector<Case> cases{
      {"member.projects.changed", nullptr, RealtimeEventKind::ProjectsChanged},
      {"organization.settings.updated", Json{{"orgId", "other"}}, RealtimeEventKind::SettingsChanged},
      {"organization.member.settings.updated", nullptr, RealtimeEventKind::SettingsChanged},
      {"organization.member.settings.updated", Json::object(), RealtimeEventKind::SettingsChanged},
      {"organization.member.settings.updated", Json{{"userId", ""}}, RealtimeEventKind::SettingsChanged},
      {"organization.member.settings.updated", Json{{"userId", 5}}, RealtimeEventKind::SettingsChanged},
      {"organization.member.settings.updated", Json{{"userId", me}}, RealtimeEventKind::SettingsChanged},
      {"organization.member.settings.updated", Json::array({"member-2"}), RealtimeEventKind::SettingsChanged},
      {"organization.member.settings.updated", Json{{"userId", "member-2"}}, RealtimeEventKind::Ignored},
      {"Member.Projects.Changed", nullptr, RealtimeEventKind::Ignored},
      {" member.projects.changed", nullptr, RealtimeEventKind::Ignored},
      {"", nullptr, RealtimeEventKind::Ignored},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_realtime_event(c.name, c.data, me), c.kind) << c.name << " " << c.data;
}

TEST(SessionPacer, ShortSessionsBackOffAndALongOneResets) {
  SessionPacer pacer;
  std::vector<long> waits;
  std::vector<bool> logged;
  for (int i = 0; i < 12; ++i) {
    const auto d = pacer.on_session_end(29);
    waits.push_back(d.wait.count());
    logged.push_back(d.log);
  }
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300}));
  EXPECT_FALSE(logged[0]);
  EXPECT_TRUE(logged[1]);
  const auto long_one = pacer.on_session_end(30);
  EXPECT_EQ(long_one.wait.count(), 1);
  EXPECT_FALSE(long_one.log);
  EXPECT_EQ(pacer.short_sessions(), 0u);
  EXPECT_EQ(pacer.on_session_end(0).wait.count(), 1);  // the first of a new run
}

// Random and mutated frames through the packet reader: nothing may crash, and whatever it
// reads as an event came from a frame of the event shape.
TEST(EventPackets, RandomInputRun) {
  std::mt19937 rng(20240501);
  const std::vector<std::string> seeds{
      R"(42/realtime,["member.projects.changed",{"userId":"u"}])", R"(2["x",[1,{"a":[]}]])", "41/realtime,", "2",
      R"(42/realtime,["organization.member.settings.updated",{"userId":"\u00e9\ud83d\ude00"}])", R"(42"\\\"")"};
  const std::string alphabet = "0123456789[]{}\",:/\\ realtimeu\t\n";
  std::size_t events = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string frame;
    switch (rng() % 3) {
      case 0: {  // bytes of any value
        frame.resize(rng() % 64);
        for (auto& ch : frame) ch = static_cast<char>(rng() % 256);
        break;
      }
      case 1: {  // the protocol's own characters
        frame.resize(rng() % 96);
        for (auto& ch : frame) ch = alphabet[rng() % alphabet.size()];
        break;
      }
      default: {  // a real frame, cut, with bytes flipped or inserted
        frame = seeds[rng() % seeds.size()];
        for (int m = 1 + static_cast<int>(rng() % 4); m > 0 && !frame.empty(); --m) {
          const std::size_t at = rng() % frame.size();
          switch (rng() % 3) {
            case 0: frame[at] = static_cast<char>(rng() % 256); break;
            case 1: frame.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
            default: frame.resize(at); break;
          }
        }
      }
    }
    if (i % 1000 == 0) frame = std::string(5000, '[') + frame;  // nesting deeper than the reader takes
    const ParsedFrame got = parse_realtime_frame(frame);
    if (const auto* e = std::get_if<RealtimeEvent>(&got)) {
      ++events;
      std::string_view p(frame);
      if (p.starts_with('4')) p.remove_prefix(1);
      EXPECT_TRUE(p.starts_with("2/realtime,") || p.starts_with("2[")) << frame;
      (void)classify_realtime_event(e->name, e->data, "member-1");
    }
    (void)classify_joined_frame(frame);
    (void)classify_ack(frame);
  }
  EXPECT_GT(events, 0u);
}

}  // namespace
}  // namespace tembrel::realtime
