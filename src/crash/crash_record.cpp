#include "crash/crash_record.hpp"

#include "crash/fatal_signal.hpp"
#include "tembrel/build_config.hpp"
#include "util/log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <memory>
#include <optional>
#include <system_error>

namespace tembrel::crash {
namespace {

constexpr std::string_view kCrashTarget = "crash";
// A record is a few kilobytes; anything much larger is not one.
constexpr std::uintmax_t kLargestRecord = 1 << 20;

struct Module {
  std::uintptr_t start = 0, end = 0, file_offset = 0;
  std::string path;
};

std::optional<int> decimal(std::string_view text) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string_view next_word(std::string_view& rest) {
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  const auto space = rest.find(' ');
  const std::string_view word = rest.substr(0, space);
  rest.remove_prefix(space == std::string_view::npos ? rest.size() : space);
  return word;
}

std::optional<std::uintptr_t> plain_hex(std::string_view text) {
  std::uintptr_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// "start-end perms offset device inode path", as /proc/self/maps lists a mapping.
std::optional<Module> read_module(std::string_view line) {
  const std::string_view range = next_word(line);
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = plain_hex(range.substr(0, dash));
  const auto end = plain_hex(range.substr(dash + 1));
  (void)next_word(line);  // permissions
  const auto offset = plain_hex(next_word(line));
  (void)next_word(line);  // device
  (void)next_word(line);  // inode
  while (line.starts_with(' ')) line.remove_prefix(1);
  if (!start || !end || !offset || line.empty()) return std::nullopt;
  return Module{*start, *end, *offset, std::string(line)};
}

std::string describe(const CrashRecord& r) {
  std::string text;
  switch (r.signal) {
    case SIGSEGV: text = "Segmentation fault"; break;
    case SIGBUS: text = "Bus error"; break;
    case SIGILL: text = "Illegal instruction"; break;
    case SIGFPE: text = "Floating-point exception"; break;
    case SIGABRT: text = "Aborted"; break;
    default: text = signal_name(r.signal); break;
  }
  if (r.code <= 0) return text + " (sent to the process)";
  if (r.signal == SIGSEGV || r.signal == SIGBUS) text += fmt::format(" at address {:#x}", r.address);
  return text;
}

// A record waiting to be sent is named by the event id it goes as: "crash-record.<32 hex digits>".
std::optional<std::string> waiting_record_id(const std::string& name) {
  const std::string prefix = fmt::format("{}.", kCrashRecordFile);
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 32) return std::nullopt;
  const std::string id = name.substr(prefix.size());
  if (!std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  return id;
}

// A waiting record this start is sending: open and locked, so that another start leaves it
// alone, until its delivery has ended.
class HeldRecord {
 public:
  HeldRecord(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~HeldRecord() { ::close(fd_); }
  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;

  // None when another start holds it, or has sent and removed it meanwhile; the reason when it is
  // no record to read: not a regular file of the member's. Never followed as a link, and a FIFO is
  // not waited for.
  static std::expected<std::shared_ptr<HeldRecord>, std::string> take(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotAFile));
      return nullptr;
    }
    auto held = std::make_shared<HeldRecord>(fd, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return nullptr;
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotAFile));
    if (st.st_uid != ::geteuid()) return std::unexpected(std::string("it belongs to another user"));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) return nullptr;
    return held;
  }

  std::expected<std::string, std::string> read() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(std::string("it cannot be read"));
    if (static_cast<std::uintmax_t>(st.st_size) > kLargestRecord)
      return std::unexpected(fmt::format("it holds {} bytes, more than a crash record", st.st_size));
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::pread(fd_, text.data() + got, text.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(std::string("it cannot be read"));
      got += static_cast<std::size_t>(n);
    }
    return text;
  }

  void remove() const {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }

 private:
  static constexpr std::string_view kNotAFile = "it is not a regular file";
  int fd_;
  std::filesystem::path path_;
};

void refuse(const std::filesystem::path& path, std::string_view why) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  log::warn(kCrashTarget, "the crash record of an earlier run was removed unsent: {}", why);
}

// Sends one waiting record, unless another start is sending it; it is removed once the service
// has it or has refused it for good, and otherwise waits for the next start.
void send_waiting_record(Client* client, const std::filesystem::path& path, const std::string& id) {
  auto taken = HeldRecord::take(path);
  if (!taken) return refuse(path, taken.error());
  const auto held = std::move(*taken);
  if (!held) return;
  const auto text = held->read();
  auto record = text ? read_crash_record(*text) : std::unexpected(text.error());
  if (!record) return refuse(path, record.error());
  if (client == nullptr) {
    held->remove();
    return;
  }
  Event event = crash_event(*record);
  event.event_id = id;  // every attempt at one record is the same event to the service
  client->capture_event(std::move(event), {}, [held](Delivery result) {
    if (result != Delivery::NotYet) held->remove();
  });
}

}  // namespace

std::string signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return fmt::format("signal {}", signal);
  }
}

std::expected<CrashRecord, std::string> read_crash_record(std::string_view text) {
  CrashRecord r;
  std::vector<Module> modules;
  std::vector<std::uintptr_t> addresses;
  bool has_signal = false;
  bool first = true;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (first) {
      if (line != kCrashRecordHeader) return std::unexpected("not a crash record");
      first = false;
      continue;
    }
    const auto space = line.find(' ');
    const std::string_view key = line.substr(0, space);
    const std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (key == "signal") {
      auto v = decimal(value);
      if (!v) return std::unexpected(fmt::format("a signal that is no number: {}", value));
      r.signal = *v;
      has_signal = true;
    } else if (key == "code") {
      r.code = decimal(value).value_or(0);
    } else if (key == "address") {
      r.address = value.starts_with("0x") ? plain_hex(value.substr(2)).value_or(0) : 0;
    } else if (key == "thread") {
      r.thread = std::string(value);
    } else if (key == "version") {
      r.version = std::string(value);
    } else if (key == "frame") {
      auto v = value.starts_with("0x") ? plain_hex(value.substr(2)) : std::nullopt;
      if (!v) return std::unexpected(fmt::format("a frame that is no address: {}", value.substr(0, 40)));
      if (addresses.size() == kMaxRecordFrames)
        return std::unexpected(fmt::format("more than {} frames, the most a crash record holds", kMaxRecordFrames));
      addresses.push_back(*v);
    } else if (key == "module") {
      if (value.size() > kMaxModuleLine)
        return std::unexpected(fmt::format("a module line of {} characters, longer than a crash record holds", value.size()));
      if (modules.size() == kMaxRecordFrames) return std::unexpected("more modules than frames");
      if (auto m = read_module(value)) modules.push_back(std::move(*m));
    }
  }
  if (first) return std::unexpected("the record is empty");
  if (!has_signal) return std::unexpected("the record names no signal");
  if (r.version.empty()) return std::unexpected("the record names no version");
  if (modules.size() > addresses.size()) return std::unexpected("more modules than frames");
  for (auto& m : modules) r.modules.push_back(std::move(m.path));
  for (std::uintptr_t a : addresses) {
    RecordFrame f{.address = a};
    for (std::size_t i = 0; i < modules.size(); ++i)
      if (a >= modules[i].start && a < modules[i].end)
        f = {.address = a, .module = i, .module_offset = a - modules[i].start + modules[i].file_offset};
    r.frames.push_back(f);
  }
  return r;
}

Event crash_event(const CrashRecord& record) {
  Event e;
  e.level = Level::Fatal;
  e.release = fmt::format("{}@{}", build::kProductName, record.version);
  // The service learns which file a frame lay in, never where the member keeps it.
  std::vector<std::string> names;
  for (const auto& m : record.modules) names.push_back(std::filesystem::path(m).filename().string());
  std::vector<StackFrame> frames;
  for (const auto& f : record.frames) {
    StackFrame out{.address = f.address};
    if (f.module) out = {.address = f.address, .module = names[*f.module], .module_offset = f.module_offset};
    frames.push_back(std::move(out));
  }
  e.exceptions.push_back(
      {.type = signal_name(record.signal), .value = describe(record), .signal = record.signal, .frames = std::move(frames)});
  if (!record.thread.empty()) e.tags["thread"] = record.thread;
  return e;
}

void send_pending_crash_record(Client* client, const std::filesystem::path& folder) {
  std::error_code ec;
  // A record the handler did not finish is no record.
  std::filesystem::remove(folder / kCrashRecordPartFile, ec);
  // The new record is renamed first, to the id of the event it goes as: so the record this run
  // leaves, should it crash too, never takes its place.
  std::filesystem::rename(folder / kCrashRecordFile, folder / fmt::format("{}.{}", kCrashRecordFile, new_event_id()), ec);
  // It and every record an earlier start could not deliver.
  std::vector<std::pair<std::filesystem::path, std::string>> waiting;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (auto id = waiting_record_id(it->path().filename().string())) waiting.emplace_back(it->path(), std::move(*id));
  for (const auto& [path, id] : waiting) send_waiting_record(client, path, id);
}

}  // namespace tembrel::crash
