#include "crash/fatal_signal.hpp"

#include "crash/event.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace tembrel::crash {
namespace {

constexpr std::array kFatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The interrupted instruction's own frame comes first.
constexpr int kMaxFrames = static_cast<int>(kMaxRecordFrames) - 1;

// Everything the handler uses, made at install: in the handler nothing is allocated, no lock is
// taken and only async-signal-safe calls are made.
struct Armed {
  char folder[PATH_MAX] = {};
  char record[PATH_MAX] = {};
  char part[PATH_MAX] = {};
  char waiting[PATH_MAX] = {};  // the name it waits under beside an earlier run's record
  char version[64] = {};
  std::array<struct sigaction, kFatalSignals.size()> previous{};
  std::atomic<bool> entered{false};
};

// The one cell a signal handler reaches: set once at install, never freed.
std::atomic<Armed*> armed_state{nullptr};

bool copy_text(char* out, std::size_t size, std::string_view text) {
  if (text.size() >= size) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

// A buffered writer to a file descriptor of plain text, decimal and hexadecimal numbers.
class RecordWriter {
 public:
  explicit RecordWriter(int fd) : fd_(fd) {}
  void text(std::string_view s) {
    for (char c : s) put(c);
  }
  void number(long v) {
    if (v < 0) {
      put('-');
      v = -v;
    }
    char digits[24];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0 && n < 24);
    while (n > 0) put(digits[--n]);
  }
  void hex(std::uintptr_t v) {
    text("0x");
    char digits[20];
    int n = 0;
    do digits[n++] = "0123456789abcdef"[v & 0xf];
    while ((v >>= 4) != 0 && n < 20);
    while (n > 0) put(digits[--n]);
  }
  void put(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }
  void flush() {
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }

 private:
  int fd_;
  char buffer_[512];
  std::size_t used_ = 0;
};

std::uintptr_t parse_hex(const char*& p, const char* end) {
  std::uintptr_t v = 0;
  for (; p < end; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') v = v * 16 + static_cast<std::uintptr_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
    else break;
  }
  return v;
}

// Calls `each(start, end, permissions, line)` for every mapping of the process, as
// /proc/self/maps lists them (a line longer than the buffer is left out).
template <typename Each>
void for_each_mapping(Each&& each) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char chunk[4096];
  char line[kMaxModuleLine];
  std::size_t length = 0;
  bool overlong = false;
  auto finish_line = [&] {
    const char* p = line;
    const char* end = line + length;
    const std::uintptr_t start = parse_hex(p, end);
    if (p < end && *p == '-') ++p;
    const std::uintptr_t stop = parse_hex(p, end);
    if (!overlong && p + 4 < end) each(start, stop, std::string_view(p + 1, 4), std::string_view(line, length));
    length = 0;
    overlong = false;
  };
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') finish_line();
      else if (length < sizeof line) line[length++] = chunk[i];
      else overlong = true;
    }
  }
  if (length > 0) finish_line();
  ::close(fd);
}

// Whether `address` lies in a mapping with the permission `what` ('r' or 'x').
bool mapped(std::uintptr_t address, char what) {
  bool found = false;
  for_each_mapping([&](std::uintptr_t start, std::uintptr_t stop, std::string_view perms, std::string_view) {
    found |= address >= start && address < stop && perms.find(what) != std::string_view::npos;
  });
  return found;
}

// The executable mappings that hold one of the frames: where each module lay in this process, so
// the next start can tell a frame's module and offset.
void write_modules(RecordWriter& out, const std::uintptr_t* frames, int count) {
  for_each_mapping([&](std::uintptr_t start, std::uintptr_t stop, std::string_view perms, std::string_view line) {
    if (perms.find('x') == std::string_view::npos) return;
    bool holds_frame = false;
    for (int i = 0; i < count && !holds_frame; ++i) holds_frame = frames[i] >= start && frames[i] < stop;
    if (!holds_frame) return;
    out.text("module ");
    out.text(line);
    out.put('\n');
  });
}

// The interrupted code's program counter and stack pointer.
void interrupted_at(const void* context, std::uintptr_t& pc, std::uintptr_t& sp) {
  pc = sp = 0;
  if (context == nullptr) return;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  pc = static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
  sp = static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
#else
  (void)uc;
#endif
}

// The return addresses of the crashing thread after the interrupted instruction `pc`, innermost
// first. The unwinder reads the code at each address it passes, so it only starts from code: a
// jump to an address that is none (a call through a null pointer) gives the return address the
// call left on top of the stack, and nothing further.
int caller_frames(std::uintptr_t pc, std::uintptr_t sp, std::uintptr_t* frames) {
  if (!mapped(pc, 'x')) {
    if (sp == 0 || !mapped(sp, 'r')) return 0;
    frames[0] = *reinterpret_cast<const std::uintptr_t*>(sp);
    return 1;
  }
  void* trace[kMaxFrames];
  const int n = ::backtrace(trace, kMaxFrames);
  int count = 0;
  bool past_pc = false;  // the handler's own frames (and the script engine's, when it handed the signal on) stay out
  for (int i = 0; i < n; ++i) {
    const auto address = reinterpret_cast<std::uintptr_t>(trace[i]);
    if (past_pc) frames[count++] = address;
    past_pc |= address == pc;
  }
  return count;
}

void write_frame(RecordWriter& out, std::uintptr_t address) {
  out.text("frame ");
  out.hex(address);
  out.put('\n');
}

// What is known without walking the stack comes first and is a record of its own at once: should
// the walk fault, that much is kept.
void write_record(const Armed& a, int sig, const siginfo_t* info, const void* context) {
  int fd = ::open(a.part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == ENOENT && (::mkdir(a.folder, 0700) == 0 || errno == EEXIST))
    fd = ::open(a.part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::uintptr_t pc = 0, sp = 0;
  interrupted_at(context, pc, sp);
  RecordWriter out(fd);
  out.text(kCrashRecordHeader);
  out.text("\nsignal ");
  out.number(sig);
  out.text("\ncode ");
  out.number(info ? info->si_code : 0);
  out.text("\naddress ");
  out.hex(info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
  char thread[17] = {};
  (void)::prctl(PR_GET_NAME, thread, 0, 0, 0);
  out.text("\nthread ");
  out.text(thread);
  out.text("\nversion ");
  out.text(a.version);
  out.put('\n');
  write_frame(out, pc);
  out.flush();
  // A record an earlier run left, which this start has not sent yet, keeps its place.
  if (::link(a.part, a.record) == 0) ::unlink(a.part);
  else ::rename(a.part, a.waiting);

  std::uintptr_t frames[kMaxFrames + 1];
  frames[0] = pc;
  const int count = 1 + caller_frames(pc, sp, frames + 1);
  for (int i = 1; i < count; ++i) write_frame(out, frames[i]);
  write_modules(out, frames, count);
  out.text("end\n");
  out.flush();
  ::fsync(fd);
  ::close(fd);
}

// After the record: a handler that was there before ours gets the signal next. Then, or without
// one, the signal's default action ends the process: a fault comes back as soon as the handler
// returns; a signal that was sent is sent again, and arrives once the handler is done.
void pass_on(const Armed* a, int sig, siginfo_t* info, void* context) {
  const struct sigaction* before = nullptr;
  for (std::size_t i = 0; a != nullptr && i < kFatalSignals.size(); ++i)
    if (kFatalSignals[i] == sig) before = &a->previous[i];
  if (before != nullptr && (before->sa_flags & SA_SIGINFO) != 0 && before->sa_sigaction != nullptr)
    before->sa_sigaction(sig, info, context);
  else if (before != nullptr && (before->sa_flags & SA_SIGINFO) == 0 && before->sa_handler != SIG_DFL &&
           before->sa_handler != SIG_IGN)
    before->sa_handler(sig);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  Armed* a = armed_state.load();
  // One record per process: a fault while the record is written only ends the process.
  if (a != nullptr && !a->entered.exchange(true)) write_record(*a, sig, info, context);
  pass_on(a, sig, info, context);
  errno = saved_errno;
}

}  // namespace

std::expected<void, CrashError> install_fatal_signal_handler(const std::filesystem::path& folder,
                                                             std::string_view version) {
  if (armed_state.load() != nullptr) return std::unexpected(CrashError{"the fatal-signal handler is installed already"});
  auto* a = new Armed;  // lives as long as the process: the handler may run at its very end
  const std::string dir = folder.string();
  if (!copy_text(a->folder, sizeof a->folder, dir) ||
      !copy_text(a->record, sizeof a->record, (folder / kCrashRecordFile).string()) ||
      !copy_text(a->part, sizeof a->part, (folder / kCrashRecordPartFile).string()) ||
      !copy_text(a->waiting, sizeof a->waiting, (folder / fmt::format("{}.{}", kCrashRecordFile, new_event_id())).string()) ||
      !copy_text(a->version, sizeof a->version, version)) {
    delete a;
    return std::unexpected(CrashError{fmt::format("the crash record's folder or version is too long: {}", dir)});
  }
  // The first backtrace loads the unwinder; the handler's must not.
  void* warm[2];
  (void)::backtrace(warm, 2);
  armed_state.store(a);
  struct sigaction ours {};
  ours.sa_sigaction = on_fatal_signal;
  ours.sa_flags = SA_SIGINFO;
  sigemptyset(&ours.sa_mask);
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    if (::sigaction(kFatalSignals[i], &ours, &a->previous[i]) != 0)
      return std::unexpected(CrashError{fmt::format("the handler of signal {} was not installed: {}", kFatalSignals[i],
                                                    std::strerror(errno))});
  }
  return {};
}

}  // namespace tembrel::crash
