// The network context record: its first value, whole-value copies and publish log lines.
#include "network/snapshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "util/log.hpp"

namespace tembrel::network {
namespace {

TEST(NetworkSnapshotRecord, StartsDisabledAndIsReplacedWhole) {
  NetworkState record;
  const NetworkSnapshot complete{"203.0.113.7", "aa:bb:cc:dd:ee:ff", std::nullopt};
  const NetworkSnapshot no_ip{std::nullopt, "aa:bb:cc:dd:ee:ff", std::string(kReasonIpEndpointUnresponsive)};

  // Readers racing the first publish see either whole value, never a mix.
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        auto s = record.current();
        if (!(s == disabled_network_snapshot() || s == complete || s == no_ip)) ++bad;
      }
    });
  EXPECT_EQ(record.current(), disabled_network_snapshot());

  log::LogCapture logs;
  record.publish(disabled_network_snapshot());  // the first publish always logs
  record.publish(disabled_network_snapshot());  // unchanged: no line
  record.publish(complete);
  for (int i = 0; i < 1000; ++i) record.publish(i % 2 ? complete : no_ip);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(record.current(), complete);

  const auto lines = logs.messages(kLogTarget);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[network] snapshot: ip=no mac=no reason=feature_disabled");
  EXPECT_EQ(lines[1], "[network] snapshot changed: ip=yes mac=yes reason=- (was ip=no mac=no reason=feature_disabled)");
  EXPECT_EQ(lines[2], "[network] snapshot changed: ip=no mac=yes reason=ip_endpoint_unresponsive (was ip=yes mac=yes reason=-)");
  EXPECT_EQ(lines.size(), 1002u);
  for (const auto& l : lines) EXPECT_EQ(l.find("203.0.113.7"), std::string::npos);
}

}  // namespace
}  // namespace tembrel::network
