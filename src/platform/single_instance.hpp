#pragma once
// One running instance per desktop session: the first process listens on a local socket named
// after the application identifier; a later one hands it its arguments and working directory.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tembrel::platform {

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  struct Acquired {
    // True: another instance took our arguments; this process should end (code 0).
    bool handed_over = false;
    // Set when this process became the first instance (null when it goes on without one).
    std::unique_ptr<SingleInstance> instance;
  };
  using OnSecondStart = std::function<void(SecondStart)>;

  // `runtime_dir` defaults to $XDG_RUNTIME_DIR (else a private folder under the temporary
  // directory). `on_second` runs on a listener thread of its own.
  static std::expected<Acquired, std::string> acquire(std::string_view identifier, const std::vector<std::string>& args,
                                                      OnSecondStart on_second,
                                                      std::optional<std::string> runtime_dir = std::nullopt);

  virtual ~SingleInstance() = default;

 protected:
  SingleInstance() = default;
};

// The socket's path for an identifier in a runtime folder.
std::string single_instance_socket_path(std::string_view runtime_dir, std::string_view identifier);

}  // namespace tembrel::platform
