#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace tembrel::testing {

// A fresh folder under the system's temporary directory, removed with everything in it
// when the object goes away.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tembrel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Reads a whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& p);
// Writes bytes to a file, creating parent folders.
void write_file(const std::filesystem::path& p, const std::string& bytes);

// Makes a FIFO at `fifo` and calls `read` on a thread; true when it returned within `limit`
// without anybody writing. A read still blocked then is let go by opening and closing a writer.
bool returns_without_a_writer(const std::filesystem::path& fifo, const std::function<void()>& read,
                              std::chrono::seconds limit = std::chrono::seconds{20});

}  // namespace tembrel::testing
