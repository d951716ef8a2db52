#include "app_tracker/address_host.hpp"

#include <gtest/gtest.h>

namespace tembrel::app_tracker {
namespace {

TEST(RecordedAddress, HostOnlyUnlessFullAddresses) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://user:pw@Docs.Example.COM:8443/a/b?q=1#frag", "docs.example.com"},
      {"example.com/path?x=1", "example.com"},
      {"  example.com/path  ", "example.com"},
      {"localhost:8080/x", "localhost"},
      {"http://127.0.0.1:3000/", "127.0.0.1"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://[::1]:8080/", "[::1]"},
      {"https://caf%C3%A9.example/", "xn--caf-dma.example"},
      {"https://B\xC3\xBC" "cher.example/", "xn--bcher-kva.example"},
      {"file:///home/u/a.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"chrome://settings/privacy", "settings"},
      {"chrome-extension://abcdef/popup.html", "abcdef"},
      {"https://exa mple.com/", std::nullopt},
      {"https://example.com:80x/", std::nullopt},
      {"two words", std::nullopt},
      {"192.168.1.1", std::nullopt},  // not address-like without a scheme
  };
  for (const auto& [sampled, host] : cases) {
    EXPECT_EQ(recorded_address(std::string(sampled), false), host) << sampled;
  }
  EXPECT_EQ(recorded_address(std::nullopt, false), std::nullopt);
  EXPECT_EQ(recorded_address(std::nullopt, true), std::nullopt);
  const std::string full = " https://Example.com/a?q=1 ";
  EXPECT_EQ(recorded_address(full, true), full);
}

}  // namespace
}  // namespace tembrel::app_tracker
