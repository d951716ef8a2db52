#pragma once
// A local socket that accepts every connection and never says a word: a display or a bus that
// hangs. Abstract names only (nothing on the file system); connections are held until it goes.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tembrel::testing {

class MuteSocket {
 public:
  // Listens as the local X display ":N" for the first free N from 900 on.
  static MuteSocket display();
  // Listens under a name of its own, as a D-Bus address ("unix:abstract=...").
  static MuteSocket bus();
  MuteSocket(const MuteSocket&) = delete;
  MuteSocket& operator=(const MuteSocket&) = delete;
  ~MuteSocket();

  // ":N" for a display, the D-Bus address for a bus.
  const std::string& address() const { return address_; }
  // How many connections it has accepted so far.
  int accepted() const { return accepted_.load(); }

 private:
  MuteSocket(int fd, std::string address);
  void serve();

  int fd_ = -1;
  std::string address_;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tembrel::testing
