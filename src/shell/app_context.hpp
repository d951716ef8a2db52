#pragma once
// The application context: what the program says about itself when it is built, handed to the
// shell at start and read-only afterwards.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window.hpp"

namespace tembrel::shell {

// The interface's files, kept compressed in the executable.
class AssetTable {
 public:
  virtual ~AssetTable() = default;
  // The plain bytes of the entry at exactly `path` (begins with "/"), or nothing.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;
  virtual std::vector<std::string> paths() const = 0;
  // Content-security-policy sources of the scripts ("'sha256-...'"); carried, never applied.
  virtual std::vector<std::string> script_hashes() const = 0;
};

// What may call the shell's own operations from a page.
struct PermissionSet {
  std::vector<std::string> windows;     // exact labels
  std::set<std::string> operations;     // granted operation names, such as "window:minimize"
  std::vector<std::string> url_scope;   // address patterns the URL opener may open ("https://*")
};

struct UpdaterConfig {
  std::string feed_url;
  std::string public_key;  // minisign public key text
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::vector<std::string> authors;
  // Windows the shell creates itself at start (the program configures one: `main`).
  std::vector<WindowOptions> windows;
  PermissionSet permissions;
  std::shared_ptr<const AssetTable> assets;
  std::optional<std::vector<std::uint8_t>> default_window_icon;  // PNG bytes
  UpdaterConfig updater;
};

}  // namespace tembrel::shell
