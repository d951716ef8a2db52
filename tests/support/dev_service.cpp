#include "support/dev_service.hpp"

#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "tembrel/build_config.hpp"

extern char** environ;

namespace tembrel::testing {
namespace {

size_t write_body(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

size_t write_header(char* data, size_t size, size_t n, void* user) {
  std::string line(data, size * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(value.begin());
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
  }
  return size * n;
}

}  // namespace

HttpReply http_request(const std::string& method, const std::string& url, const std::string& body,
                       const std::map<std::string, std::string>& headers, long timeout_ms) {
  HttpReply reply;
  CURL* h = curl_easy_init();
  if (!h) {
    reply.error = "curl_easy_init failed";
    return reply;
  }
  curl_slist* list = nullptr;
  for (const auto& [k, v] : headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method != "GET" && method != "HEAD") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, write_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply.headers);
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  } else {
    reply.error = curl_easy_strerror(rc);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return reply;
}

DevService::DevService() {
  std::string script = std::string(build::kSourceDir) + "/devservice/server.mjs";
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  std::string port_arg = "--port=0";
  const char* argv[] = {"node", script.c_str(), port_arg.c_str(), nullptr};
  int rc = posix_spawnp(&pid_, "node", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start node for the service stand-in");
  }
  FILE* f = ::fdopen(out[0], "r");
  char line[256];
  const std::string key = "TEMBREL_DEVSERVICE_PORT=";
  while (f && std::fgets(line, sizeof line, f)) {
    std::string s(line);
    auto at = s.find(key);
    if (at != std::string::npos) {
      port_ = std::stoi(s.substr(at + key.size()));
      break;
    }
  }
  // Keep draining the stand-in's output so it never blocks on a full pipe.
  drain_ = std::thread([f] {
    char buf[4096];
    while (f && std::fgets(buf, sizeof buf, f)) {
    }
    if (f) std::fclose(f);
  });
  if (port_ == 0) {
    end();
    throw std::runtime_error("the service stand-in did not report its port");
  }
}

DevService::~DevService() { end(); }

// Its output ends with it, and so does the thread draining it.
void DevService::end() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (drain_.joinable()) drain_.join();
}

std::string DevService::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string DevService::api_base() const { return origin() + "/api/v1"; }

HttpReply DevService::control(const std::string& path, const std::string& json_body) const {
  return http_request("POST", origin() + "/__control/" + path, json_body, {{"Content-Type", "application/json"}});
}

HttpReply DevService::control_get(const std::string& path) const {
  return http_request("GET", origin() + "/__control/" + path);
}

}  // namespace tembrel::testing
