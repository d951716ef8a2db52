#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Both programs ignore SIGPIPE; tests that talk to sockets must behave the same way.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
