#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/single_instance.hpp"
#include "support/temp_dir.hpp"

namespace tembrel::platform {
namespace {

using namespace std::chrono_literals;

struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SecondStart> starts;
  SingleInstance::OnSecondStart callback() {
    return [this](SecondStart s) {
      std::lock_guard l(mu);
      starts.push_back(std::move(s));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 5s, [&] { return starts.size() >= n; });
  }
};

TEST(SingleInstance, ASecondStartHandsOverItsArgumentsAndTheFirstHearsThem) {
  testing::TempDir dir;
  Inbox inbox;
  auto first = SingleInstance::acquire("io.tembrel.test", {"Tembrel"}, inbox.callback(), dir.path().string());
  ASSERT_TRUE(first) << first.error();
  ASSERT_FALSE(first->handed_over);
  ASSERT_NE(first->instance, nullptr);

  const std::vector<std::string> args = {"Tembrel", "--flag", "a b \"c\" ; rm -rf", "ü"};
  auto second = SingleInstance::acquire("io.tembrel.test", args, {}, dir.path().string());
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->handed_over);
  EXPECT_EQ(second->instance, nullptr);

  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.starts[0].args, args);
  EXPECT_EQ(inbox.starts[0].cwd, std::filesystem::current_path().string());

  // A different identifier is another program.
  auto other = SingleInstance::acquire("io.tembrel.other", {}, {}, dir.path().string());
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->handed_over);
}

TEST(SingleInstance, ALeftOverSocketFileDoesNotBlockTheNextStart) {
  testing::TempDir dir;
  std::string path = single_instance_socket_path(dir.path().string(), "io.tembrel.test");
  {
    // A socket file whose owner ended without removing it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  Inbox inbox;
  auto first = SingleInstance::acquire("io.tembrel.test", {}, inbox.callback(), dir.path().string());
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->handed_over);
  ASSERT_NE(first->instance, nullptr);
  auto second = SingleInstance::acquire("io.tembrel.test", {"x"}, {}, dir.path().string());
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->handed_over);
  ASSERT_TRUE(inbox.wait_for(1));

  // When the first instance ends, the socket goes with it and a new start is a first start.
  first->instance.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  auto again = SingleInstance::acquire("io.tembrel.test", {}, {}, dir.path().string());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->handed_over);
}

TEST(SingleInstance, GarbageOnTheSocketIsIgnored) {
  testing::TempDir dir;
  Inbox inbox;
  auto first = SingleInstance::acquire("io.tembrel.test", {}, inbox.callback(), dir.path().string());
  ASSERT_TRUE(first);
  std::string path = single_instance_socket_path(dir.path().string(), "io.tembrel.test");
  for (const char* junk : {"not json", "[1,2]", "{\"args\": 5}"}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_GT(::write(fd, junk, std::strlen(junk)), 0);
    ::shutdown(fd, SHUT_WR);
    char buf[8];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  }
  // {"args": 5} is an object and counts as a start without arguments; the others are dropped.
  auto next = SingleInstance::acquire("io.tembrel.test", {"real"}, {}, dir.path().string());
  ASSERT_TRUE(next && next->handed_over);
  ASSERT_TRUE(inbox.wait_for(2));
  EXPECT_TRUE(inbox.starts[0].args.empty());
  EXPECT_EQ(inbox.starts[1].args, std::vector<std::string>{"real"});
}

}  // namespace
}  // namespace tembrel::platform
