#include "auth/pkce.hpp"

#include <gtest/gtest.h>

#include <set>

#include "util/log.hpp"

namespace tembrel::auth {
namespace {

TEST(Pkce, ChallengeMatchesTheRfc7636Example) {
  EXPECT_EQ(challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, VerifierAndStateHaveTheirAlphabetsAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto v = generate_verifier();
    auto s = generate_state();
    ASSERT_EQ(v.size(), 43u);
    ASSERT_EQ(s.size(), 64u);
    EXPECT_EQ(v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(challenge_for(v).size(), 43u);
    EXPECT_TRUE(seen.insert(v).second);
    EXPECT_TRUE(seen.insert(s).second);
  }
}

TEST(SignInAddress, PathAndParameterOrder) {
  struct Case {
    std::string base, want;
  };
  const Case cases[] = {
      {"https://app.example.com", "https://app.example.com/desktop/sign-in?challenge=C-h_&state=ab12&port=5555"},
      {"https://app.example.com/some/path", "https://app.example.com/desktop/sign-in?challenge=C-h_&state=ab12&port=5555"},
      {"http://127.0.0.1:4000", "http://127.0.0.1:4000/desktop/sign-in?challenge=C-h_&state=ab12&port=5555"},
  };
  for (const auto& c : cases) EXPECT_EQ(sign_in_address(c.base, "C-h_", "ab12", 5555), c.want) << c.base;
}

TEST(SignInAddress, ABaseThatIsNoUrlFallsBackAndIsLogged) {
  log::LogCapture logs;
  auto out = sign_in_address("not a url", "c", "s", 1);
  EXPECT_EQ(out, fmt::format("{}/desktop/sign-in?challenge=c&state=s&port=1", kDefaultWebBaseUrl));
  EXPECT_TRUE(logs.contains("[auth] web base url is not a url: not a url"));
  EXPECT_EQ(signed_in_redirect("https://w.example"), "https://w.example/desktop/signed-in");
}

}  // namespace
}  // namespace tembrel::auth
