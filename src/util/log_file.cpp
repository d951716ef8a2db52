#include "util/log_file.hpp"

#include "util/result.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace tembrel::log {

namespace fs = std::filesystem;

namespace {

struct Stamp {
  int year;
  unsigned month, day, hour, minute, second;
};

Stamp stamp_of(util::UtcTime at) {
  using namespace std::chrono;
  const auto day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<seconds>(at - day)};
  return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), unsigned(hms.hours().count()),
          unsigned(hms.minutes().count()), unsigned(hms.seconds().count())};
}

LogFileError os_error(std::string_view what, const fs::path& p, int err) {
  return {fmt::format("{} {}: {} (os error {})", what, p.string(), std::strerror(err), err)};
}
LogFileError fs_error(std::string_view what, const fs::path& p, const std::error_code& ec) {
  return {fmt::format("{} {}: {} (os error {})", what, p.string(), ec.message(), ec.value())};
}

bool needs_escape(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

}  // namespace

std::string escape_log_text(std::string_view text) {
  const auto is_c1_lead = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]) == 0xc2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
  };
  std::size_t i = 0;
  while (i < text.size() && !needs_escape(static_cast<unsigned char>(text[i])) && !is_c1_lead(i)) ++i;
  if (i == text.size()) return std::string(text);
  std::string out(text.substr(0, i));
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (needs_escape(c)) {
      out += fmt::format("\\x{:02x}", c);
    } else if (is_c1_lead(i)) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string format_log_line(util::UtcTime at, const Record& record) {
  const auto s = stamp_of(at);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", s.year, s.month, s.day, s.hour, s.minute,
                     s.second, escape_log_text(record.target), level_name(record.level), escape_log_text(record.message));
}

std::string dated_log_name(std::string_view base_name, util::UtcTime at) {
  const auto s = stamp_of(at);
  return fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", base_name, s.year, s.month, s.day, s.hour, s.minute,
                     s.second);
}

RotatingLogFile::RotatingLogFile(Options options)
    : opt_(std::move(options)), current_(opt_.directory / (opt_.base_name + ".log")) {}

RotatingLogFile::RotatingLogFile(RotatingLogFile&& o) noexcept
    : opt_(std::move(o.opt_)), current_(std::move(o.current_)), fd_(std::exchange(o.fd_, -1)), size_(o.size_),
      pending_(std::move(o.pending_)), removed_link_(o.removed_link_) {}

RotatingLogFile& RotatingLogFile::operator=(RotatingLogFile&& o) noexcept {
  if (this != &o) {
    close_current();
    opt_ = std::move(o.opt_);
    current_ = std::move(o.current_);
    fd_ = std::exchange(o.fd_, -1);
    size_ = o.size_;
    pending_ = std::move(o.pending_);
    removed_link_ = o.removed_link_;
  }
  return *this;
}

RotatingLogFile::~RotatingLogFile() { close_current(); }

std::expected<RotatingLogFile, LogFileError> RotatingLogFile::open(Options options) {
  if (!options.clock) options.clock = util::system_clock();
  RotatingLogFile f(std::move(options));
  std::error_code ec;
  fs::create_directories(f.opt_.directory, ec);
  if (ec) return std::unexpected(fs_error("failed to create log directory", f.opt_.directory, ec));
  TEMBREL_TRY_VOID(f.open_current());
  if (f.size_ >= f.opt_.max_bytes) {
    TEMBREL_TRY_VOID(f.rotate());
  }
  TEMBREL_TRY_VOID(f.prune(f.opt_.keep));
  return f;
}

void RotatingLogFile::close_current() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, LogFileError> RotatingLogFile::open_current() {
  close_current();
  // Never through a link (someone else's file would be appended to) and never blocked on a FIFO.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(current_.c_str(), kFlags, 0600);
  if (fd < 0 && errno == ELOOP) {
    // A link where the log goes: the link goes (what it points at is left alone), a file of our
    // own takes its place.
    if (::unlink(current_.c_str()) != 0) return std::unexpected(os_error("failed to remove the link at", current_, errno));
    removed_link_ = true;
    fd = ::open(current_.c_str(), kFlags | O_EXCL, 0600);
  }
  if (fd < 0) return std::unexpected(os_error("failed to open log file", current_, errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(os_error("failed to read the size of log file", current_, err));
  }
  // The member's alone whatever the umask was, also a file an earlier version left wider.
  int err = 0;
  if (!S_ISREG(st.st_mode)) err = EINVAL;
  else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) err = errno;
  else if (::fcntl(fd, F_SETFL, O_APPEND) != 0) err = errno;
  if (err != 0) {
    ::close(fd);
    return std::unexpected(os_error("failed to open log file", current_, err));
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return {};
}

void RotatingLogFile::write(std::string_view bytes) { pending_.append(bytes); }

std::expected<void, LogFileError> RotatingLogFile::flush() {
  if (fd_ < 0) TEMBREL_TRY_VOID(open_current());
  if (size_ > 0 && size_ + pending_.size() > opt_.max_bytes) TEMBREL_TRY_VOID(rotate());
  std::size_t done = 0;
  while (done < pending_.size()) {
    ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      // Keep what did not go out; the next flush starts on a freshly opened file.
      pending_.erase(0, done);
      size_ += done;
      close_current();
      return std::unexpected(os_error("failed to write log file", current_, err));
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += done;
  pending_.clear();
  return {};
}

std::expected<void, LogFileError> RotatingLogFile::rotate() {
  close_current();
  std::error_code ec;
  if (fs::exists(current_, ec)) {
    TEMBREL_TRY_VOID(prune(opt_.keep > 0 ? opt_.keep - 1 : 0));
    const fs::path dated = opt_.directory / dated_log_name(opt_.base_name, opt_.clock->now_utc());
    if (fs::exists(dated, ec)) {
      fs::path bak = dated;
      bak += ".bak";
      fs::rename(dated, bak, ec);
      if (ec) return std::unexpected(fs_error("failed to set aside dated log file", dated, ec));
    }
    fs::rename(current_, dated, ec);
    if (ec) return std::unexpected(fs_error("failed to rotate log file", current_, ec));
  }
  return open_current();
}

std::expected<void, LogFileError> RotatingLogFile::prune(std::size_t keep) {
  std::error_code ec;
  const std::string current_name = current_.filename().string();
  const std::string prefix = opt_.base_name + "_";
  std::vector<std::pair<std::string, fs::path>> dated;  // date part, path
  for (fs::directory_iterator it(opt_.directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == current_name || !name.starts_with(prefix) || !name.ends_with(".log")) continue;
    if (name.size() < prefix.size() + 4) continue;
    dated.emplace_back(name.substr(prefix.size(), name.size() - prefix.size() - 4), it->path());
  }
  if (ec) return std::unexpected(fs_error("failed to list log directory", opt_.directory, ec));
  std::sort(dated.begin(), dated.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; dated.size() - i > keep; ++i) {
    fs::remove(dated[i].second, ec);
    if (ec) return std::unexpected(fs_error("failed to remove old log file", dated[i].second, ec));
  }
  return {};
}

LogFileSink::LogFileSink(RotatingLogFile file, std::shared_ptr<const util::Clock> clock)
    : clock_(std::move(clock)), file_(std::move(file)) {}

void LogFileSink::write(const Record& record) {
  std::string line = format_log_line(clock_->now_utc(), record);
  std::lock_guard lk(mu_);
  file_.write(line);
  if (auto r = file_.flush(); !r) {
    // Logging about logging would recurse; standard error is the last resort.
    std::fprintf(stderr, "log file: %s\n", r.error().message.c_str());
  }
}

StreamSink::StreamSink(std::shared_ptr<const util::Clock> clock, std::FILE* stream)
    : clock_(std::move(clock)), stream_(stream) {}

void StreamSink::write(const Record& record) {
  std::string line = format_log_line(clock_->now_utc(), record);
  std::lock_guard lk(mu_);
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

void InstalledLogging::remove() {
  if (stdout_sink) remove_sink(stdout_sink);
  if (file_sink) remove_sink(file_sink);
  stdout_sink.reset();
  file_sink.reset();
}

std::expected<InstalledLogging, LogFileError> install_logging(LoggingSetup setup) {
  if (!setup.clock) setup.clock = util::system_clock();
  auto file = TEMBREL_TRY(RotatingLogFile::open({.directory = setup.directory,
                                                 .base_name = setup.base_name,
                                                 .max_bytes = setup.max_bytes,
                                                 .keep = setup.keep,
                                                 .clock = setup.clock}));
  InstalledLogging out;
  out.removed_link = file.removed_link();
  set_level(Level::Info);
  if (setup.to_stdout) {
    out.stdout_sink = std::make_shared<StreamSink>(setup.clock);
    add_sink(out.stdout_sink);
  }
  out.file_sink = std::make_shared<LogFileSink>(std::move(file), setup.clock);
  add_sink(out.file_sink);
  release_early_records();
  return out;
}

InstalledLogging install_stderr_logging(std::shared_ptr<const util::Clock> clock) {
  InstalledLogging out;
  set_level(Level::Info);
  out.stdout_sink = std::make_shared<StreamSink>(clock ? std::move(clock) : util::system_clock(), stderr);
  add_sink(out.stdout_sink);
  release_early_records();
  return out;
}

}  // namespace tembrel::log
