#pragma once
// The crash record a fatal signal left (fatal_signal.hpp), read at the next start and sent once as
// a crash event.
#include "crash/client.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tembrel::crash {

// A frame of the crashed thread: its address, and the module it lay in (an index into the record's
// modules) with its offset in that module's file.
struct RecordFrame {
  std::uintptr_t address = 0;
  std::optional<std::size_t> module;
  std::uintptr_t module_offset = 0;
};

struct CrashRecord {
  int signal = 0;
  int code = 0;                 // the signal's si_code: > 0 a fault, <= 0 sent
  std::uintptr_t address = 0;   // the faulting address, for SIGSEGV and SIGBUS
  std::string thread;
  std::string version;
  std::vector<std::string> modules;  // each module's path, once
  std::vector<RecordFrame> frames;   // innermost first
};

// The record's text; an error tells what is wrong with it. A record holds no more frames than the
// handler writes (kMaxRecordFrames), no more modules than frames and no longer module line than
// the handler writes.
std::expected<CrashRecord, std::string> read_crash_record(std::string_view text);

// "SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT", or "signal N".
std::string signal_name(int signal);

// The crash event of a record: level fatal, the signal as its exception (with the frames, each
// module named by its file name alone), the crashed program's release and the thread's name.
Event crash_event(const CrashRecord& record);

// Sends the record a fatal signal left in `folder`, if there is one, through `client`, with every
// record an earlier start could not deliver. Each is removed once the service has it or has refused
// it for good (or at once without a client, or with a disabled one: nothing would send it); one that
// did not go (the service unreachable or failing, the program ending first) waits for the next
// start. A record that cannot be read, is not a regular file (never followed as a link, a FIFO is
// not waited for) or is not the member's own is removed with one warning. Call it once the folder
// has been judged the program's own. Two starts at once send a record
// once: the one that sends it holds a lock on it until its delivery has ended, and each attempt at
// a record is the same event, its id the record's name.
void send_pending_crash_record(Client* client, const std::filesystem::path& folder);

}  // namespace tembrel::crash
