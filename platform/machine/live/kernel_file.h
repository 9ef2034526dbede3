// A small kernel text file (/proc/meminfo, /proc/stat, /proc/loadavg) read whole, under the live
// machine's root folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

namespace probix {

class KernelFile {
 public:
  // `absolute` names the file as the running kernel has it ("/proc/meminfo").
  KernelFile(const std::filesystem::path& root, std::string_view absolute);
  ~KernelFile();
  KernelFile(const KernelFile&) = delete;
  KernelFile& operator=(const KernelFile&) = delete;

  // Reads the file's first `capacity` bytes into `buffer`; false when it cannot be read.
  // Under the host's own root the descriptor stays open and the file is read again at offset 0,
  // where procfs regenerates it: a third of the cost of open, read and close. A captured tree is
  // opened afresh each time, so that a rewritten file is seen.
  bool read(char* buffer, size_t capacity, std::string_view& text) const;

 private:
  std::string path_;
  bool keep_open_;
  mutable std::atomic<int> fd_{-1};
};

}  // namespace probix
