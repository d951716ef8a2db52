// Start at login through an XDG autostart desktop entry.
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <cerrno>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/autostart.hpp"
#include "platform/durable_file.hpp"
#include "platform/linux/xdg_folders.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"
#include "util/unicode.hpp"

namespace tembrel::platform {

namespace fs = std::filesystem;

namespace {
// Quoting of an Exec= argument: double quotes around it, with ", `, $ and \ escaped by a
// backslash, and % doubled so it is no field code. The entry format then escapes backslashes
// once more as a string value.
std::string quote_exec_arg(const std::string& arg) {
  std::string q = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q.push_back('\\');
    if (c == '%') q.push_back('%');
    q.push_back(c);
  }
  q.push_back('"');
  std::string out;
  for (char c : q) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

constexpr std::string_view kAutostartTarget = "tembrel_lib::platform::autostart";

// Why `text` cannot go into an entry's command line as it is: a line feed would start a key of
// its own, and other control characters are read differently from one desktop to the next.
std::optional<std::string> unwritable_reason(std::string_view text) {
  if (!util::is_valid_utf8(text)) return std::string("it is not valid UTF-8");
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = util::decode_utf8(text, at);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return fmt::format("it holds the control character U+{:04X}", unsigned(c));
  }
  return std::nullopt;
}

struct GObjectFree {
  void operator()(gpointer p) const { g_object_unref(p); }
};

// Whether GLib, which GNOME and other sessions start their autostart entries with, reads the
// entry and finds the very command it was written for; the reason when it does not.
std::optional<std::string> glib_refusal(const std::string& text, const AutostartEntry& e) {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), &g_key_file_free);
  GError* err = nullptr;
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, &err)) {
    std::string why = err->message;
    g_error_free(err);
    return why;
  }
  // GLib looks the program up by its command line's first word before it undoes the "%%" escape,
  // so a path holding "%" reads as a program that is not there.
  std::unique_ptr<GDesktopAppInfo, GObjectFree> info(g_desktop_app_info_new_from_keyfile(file.get()));
  if (!info) return std::string("GLib does not take the entry as a program it can start");
  int argc = 0;
  char** argv = nullptr;
  if (!g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info.get())), &argc, &argv, &err)) {
    std::string why = err->message;
    g_error_free(err);
    return why;
  }
  std::vector<std::string> command(argv, argv + argc);
  g_strfreev(argv);
  for (auto& word : command)
    for (std::size_t at = 0; (at = word.find("%%", at)) != std::string::npos; ++at) word.erase(at, 1);
  std::vector<std::string> wanted{e.exec_path};
  wanted.insert(wanted.end(), e.args.begin(), e.args.end());
  if (command != wanted) return std::string("GLib reads another command from the entry");
  return std::nullopt;
}

// Values of Name= and the like hold one line.
std::string single_line(const std::string& s) {
  std::string out;
  for (char c : s) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
  return out;
}

std::string entry_name(const std::string& identifier) { return identifier + ".desktop"; }
fs::path entry_path(const fs::path& dir, const std::string& identifier) { return dir / entry_name(identifier); }

// Writes the entry into the open folder `dir` under a temporary name of its own and renames it
// into place, so the desktop never reads half an entry. The temporary file is made exclusively
// and never through a link, under a name no one can guess ahead: nothing planted in the folder
// is followed or written.
std::expected<void, std::string> write_entry(int dir, const fs::path& folder, const std::string& name,
                                             const std::string& text) {
  const std::string tmp = fmt::format("{}.tmp-{}", name, util::new_uuid_v4());
  const int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fmt::format("cannot write {}: {}", (folder / tmp).string(), os_error_text(errno)));
  int failed = 0;
  for (std::size_t off = 0; off < text.size() && failed == 0;) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n > 0) off += static_cast<std::size_t>(n);
    else if (n == 0) failed = EIO;
    else if (errno != EINTR) failed = errno;
  }
  if (::close(fd) != 0 && failed == 0) failed = errno;
  if (failed == 0 && ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) failed = errno;
  if (failed != 0) {
    ::unlinkat(dir, tmp.c_str(), 0);
    return std::unexpected(fmt::format("cannot write {}: {}", (folder / name).string(), os_error_text(failed)));
  }
  return {};
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Whether the entry's own group says it is switched off: "Hidden=true" or
// "X-GNOME-Autostart-enabled=false" (blanks around "=" allowed, other groups not looked at).
bool switched_off(const std::string& text) {
  std::istringstream in(text);
  std::string raw;
  bool in_entry_group = false;
  while (std::getline(in, raw)) {
    const std::string_view line = trimmed(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry_group = line == "[Desktop Entry]";
      continue;
    }
    const auto eq = line.find('=');
    if (!in_entry_group || eq == std::string_view::npos) continue;
    const auto key = trimmed(line.substr(0, eq));
    const auto value = trimmed(line.substr(eq + 1));
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) return true;
  }
  return false;
}

struct FolderFailure {
  bool refused = false;  // the folder is not the member's own to use, as against a failing write
  std::string text;
};

// The entry written into `dir`, a folder judged from its parent, the configuration base folder,
// down as the program's own folders are (see make_private_dir): made 0700 when missing whatever
// the umask, never entered through a link, the member's own, below a base folder no one else may
// write to, and not open to others itself. A folder that fails is refused and nothing is written.
std::expected<void, FolderFailure> write_into_autostart_folder(const fs::path& dir, const std::string& name,
                                                                const std::string& text) {
  fs::path folder = dir.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  // An existing autostart folder others could write to is refused rather than narrowed: an entry
  // planted there meanwhile would still be started at the member's login.
  if (auto open = refuse_if_open_to_others(folder); !open)
    return std::unexpected(FolderFailure{true, fmt::format("the autostart folder cannot be used: {}", open.error().text)});
  auto opened = open_private_dir(folder, folder.parent_path());
  if (!opened)
    return std::unexpected(FolderFailure{true, fmt::format("the autostart folder cannot be used: {}", opened.error().text)});
  const int fd = *opened;
  auto written = write_entry(fd, folder, name, text);
  ::close(fd);
  if (!written) return std::unexpected(FolderFailure{false, std::move(written.error())});
  return {};
}

}  // namespace

std::expected<fs::path, std::string> autostart_dir() {
  auto base = xdg_base_dir_from_env("XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  return *base / "autostart";
}

std::string autostart_entry_text(const AutostartEntry& e) {
  std::string exec = quote_exec_arg(e.exec_path);
  for (const auto& a : e.args) exec += " " + quote_exec_arg(a);
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      single_line(e.name), exec);
}

std::expected<void, std::string> autostart_enable(const fs::path& dir, const AutostartEntry& entry) {
  std::optional<std::string> refused;
  for (std::size_t i = 0; !refused && i <= entry.args.size(); ++i) {
    const std::string& word = i == 0 ? entry.exec_path : entry.args[i - 1];
    if (auto why = unwritable_reason(word))
      refused = fmt::format("{} {} cannot be written into an autostart entry: {}",
                            i == 0 ? "the program's path" : "the argument", util::to_valid_utf8(word), *why);
  }
  const std::string text = autostart_entry_text(entry);
  if (!refused) {
    if (auto why = glib_refusal(text, entry))
      refused = fmt::format("an autostart entry for {} would not start the program in GLib-based sessions: {}",
                            entry.exec_path, *why);
  }
  if (!refused) {
    if (auto written = write_into_autostart_folder(dir, entry_name(entry.identifier), text); !written) {
      if (written.error().refused) refused = std::move(written.error().text);
      else return std::unexpected(std::move(written.error().text));
    }
  }
  if (refused) {
    log::warn(kAutostartTarget, "[autostart] not enabled: {}", *refused);
    return std::unexpected(*refused);
  }
  return {};
}

std::expected<void, std::string> autostart_disable(const fs::path& dir, const std::string& identifier) {
  // Removing an entry that is not there fails with the system's own text, as the member's
  // choice is then recorded nowhere.
  if (::unlink(entry_path(dir, identifier).c_str()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<bool, std::string> autostart_is_enabled(const fs::path& dir, const std::string& identifier) {
  std::error_code ec;
  fs::path p = entry_path(dir, identifier);
  bool exists = fs::exists(p, ec);
  if (ec) return std::unexpected(fmt::format("cannot read {}: {}", p.string(), ec.message()));
  if (!exists) return false;
  // An entry switched off by the desktop's own settings counts as disabled.
  auto text = read_whole_file(p);
  if (!text) return std::unexpected(fmt::format("cannot read {}: {}", p.string(), text.error().text));
  return !switched_off(*text);
}

std::expected<std::string, std::string> current_executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("cannot find the program's own file: {}", ec.message()));
  return p.string();
}

}  // namespace tembrel::platform
