#pragma once
// A tiny scriptable HTTP/1.1 server on 127.0.0.1 for tests: each request is recorded and answered
// by a handler. One thread per connection; answers close the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_for.hpp"

namespace tembrel::api::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

struct FakeReply {
  int status = 200;
  std::string body;
  std::string reason = "X";
  std::chrono::milliseconds delay{0};
  std::string extra_headers;                   // whole lines, each ending in "\r\n"
  std::optional<std::size_t> declared_length;  // a larger length than the body: the answer is cut off
  bool without_length = false;                 // no Content-Length: the body ends with the connection
};

class FakeService {
 public:
  using Handler = std::function<FakeReply(const RecordedRequest&)>;

  explicit FakeService(Handler handler = {}) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FakeService() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    std::lock_guard l(mu_);
    for (auto& t : workers_) t.join();
  }

  void set_handler(Handler h) {
    std::lock_guard l(mu_);
    handler_ = std::move(h);
  }
  // Answers every request with the same reply.
  void reply_always(FakeReply r) {
    set_handler([r](const RecordedRequest&) { return r; });
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string api_base() const { return origin() + "/api/v1"; }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard l(mu_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard l(mu_);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  void serve(int c) {
    std::string buf;
    char chunk[4096];
    size_t header_end = std::string::npos;
    while ((header_end = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
      if (n <= 0) {
        ::close(c);
        return;
      }
      buf.append(chunk, static_cast<size_t>(n));
    }
    RecordedRequest req;
    std::string head = buf.substr(0, header_end);
    size_t line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string h = head.substr(pos, e - pos);
      auto colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = h.substr(0, colon);
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        req.headers[name] = value;
      }
      pos = e + 2;
    }
    size_t want = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) want = std::stoul(it->second);
    req.body = buf.substr(header_end + 4);
    while (req.body.size() < want) {
      ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      req.body.append(chunk, static_cast<size_t>(n));
    }
    Handler h;
    {
      std::lock_guard l(mu_);
      requests_.push_back(req);
      h = handler_;
    }
    FakeReply r = h ? h(req) : FakeReply{404, ""};
    if (r.delay.count() > 0) tembrel::testing::wait_for([this] { return stopping_.load(); }, r.delay);
    const std::string length =
        r.without_length ? "" : "Content-Length: " + std::to_string(r.declared_length.value_or(r.body.size())) + "\r\n";
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n" + length + r.extra_headers +
                      "Connection: close\r\n\r\n" + r.body;
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    ::shutdown(c, SHUT_WR);
    ::close(c);
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tembrel::api::testing
