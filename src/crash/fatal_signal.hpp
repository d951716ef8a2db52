#pragma once
// What a fatal signal leaves behind: a small crash record in the data folder, written from the
// signal handler, which the next start sends as a crash event (crash_record.hpp). The signal then
// ends the process as it would have without the handler.
#include "crash/dsn.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

namespace tembrel::crash {

// The record's file in the data folder, and the one it is written to first.
inline constexpr std::string_view kCrashRecordFile = "crash-record";
inline constexpr std::string_view kCrashRecordPartFile = "crash-record.part";
// The record's first line.
inline constexpr std::string_view kCrashRecordHeader = "tembrel-crash-record 1";
// The most the handler writes: the crashed thread's frames, and the length of a module's line (a
// mapping as /proc/self/maps lists it; a longer one is left out). A record with more is none of its.
inline constexpr std::size_t kMaxRecordFrames = 49;
inline constexpr std::size_t kMaxModuleLine = 512;

// Installs the handler of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT for the whole process; the
// record goes to `folder` (made when missing) and names `version`. It is `kCrashRecordFile` there,
// unless a record of an earlier run still waits under that name: then it waits beside it, under
// the name the next start would have given it. Install it before anything
// else that handles these signals: the script engine installs its own later and hands it every
// fault that is not its own, and a handler that was there before is handed the signal after the
// record is written. Once per process: a later call fails.
std::expected<void, CrashError> install_fatal_signal_handler(const std::filesystem::path& folder,
                                                             std::string_view version);

}  // namespace tembrel::crash
