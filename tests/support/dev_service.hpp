#pragma once
#include <map>
#include <string>
#include <thread>
#include <sys/types.h>

namespace tembrel::testing {

// A plain HTTP answer for tests (status 0 when the request did not get through).
struct HttpReply {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string error;
};

// One blocking request, for tests only (the program has its own request machinery).
HttpReply http_request(const std::string& method, const std::string& url, const std::string& body = {},
                       const std::map<std::string, std::string>& headers = {}, long timeout_ms = 10000);

// Starts the service stand-in (devservice/server.mjs) on a free loopback port and stops it,
// by its process id, when the object goes away. The stand-in prints
// "TEMBREL_DEVSERVICE_PORT=<port>" as its first line.
class DevService {
 public:
  DevService();
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // origin() + "/api/v1"
  std::string api_base() const;
  // Calls the control API: POST origin()/__control/<path> with a JSON body.
  HttpReply control(const std::string& path, const std::string& json_body = "{}") const;
  // GET origin()/__control/<path>
  HttpReply control_get(const std::string& path) const;

 private:
  void end();
  pid_t pid_ = -1;
  int port_ = 0;
  std::thread drain_;  // reads the stand-in's output until it ends
};

}  // namespace tembrel::testing
