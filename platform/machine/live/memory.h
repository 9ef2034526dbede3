// Parsers behind the live machine's memory facts and performance statistics.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "machine/live/kernel_file.h"
#include "windows.h"

namespace probix {

// The fields of /proc/meminfo that the platform reports, in bytes (the file gives kB, which
// proc(5) defines as 1024 bytes). A field the file lacks stays 0 and its flag false.
struct MemInfo {
  std::uint64_t mem_total = 0;
  std::uint64_t mem_free = 0;
  std::uint64_t mem_available = 0;
  std::uint64_t buffers = 0;
  std::uint64_t cached = 0;
  std::uint64_t swap_total = 0;
  std::uint64_t swap_free = 0;
  std::uint64_t mlocked = 0;
  std::uint64_t anon_pages = 0;
  bool has_mem_total = false;
  bool has_mem_available = false;
};

MemInfo parse_meminfo(std::string_view text);

// One reading of /proc/meminfo shared by every memory and swap read that follows it within
// `lifetime`: the viewer's tick reads six of them in a few microseconds, and they then all come
// from one reading of the file (and agree with each other) instead of six. A reading is never
// older than `lifetime` when it is used, so with the host's kLifetime of 5 ms no figure is older
// than a tenth of the viewer's 45 ms tick; a lifetime of zero reads the file every time. A
// reading that fails is not kept.
class MemInfoSnapshot {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kLifetime = std::chrono::milliseconds(5);

  MemInfoSnapshot(const std::filesystem::path& root, Clock::duration lifetime);
  MemInfoSnapshot(const MemInfoSnapshot&) = delete;
  MemInfoSnapshot& operator=(const MemInfoSnapshot&) = delete;

  // The file's fields as of at most the lifetime ago; false when it cannot be read.
  bool read(MemInfo& info);

  // The policy alone: `sample(MemInfo&)` reads the source, false when it cannot.
  template <class Sample>
  bool read(Clock::time_point now, MemInfo& info, Sample&& sample) {
    std::lock_guard lock(mutex_);
    if (!(valid_ && now - taken_at_ < lifetime_)) {
      MemInfo fresh;
      if (!sample(fresh)) return false;
      info_ = fresh;
      taken_at_ = now;
      valid_ = true;
    }
    info = info_;
    return true;
  }

  // The next read reads the file, as it would once the lifetime has passed.
  void expire();

 private:
  KernelFile file_;
  Clock::duration lifetime_;
  std::mutex mutex_;
  bool valid_ = false;
  MemInfo info_;
  Clock::time_point taken_at_{};
};

// Memory that can be given to a new program without swapping. Kernels before 3.14 have no
// MemAvailable: there it is MemFree + Buffers + Cached, the figure `free` showed on its
// "-/+ buffers/cache" line, never more than MemTotal.
std::uint64_t available_memory(const MemInfo& info);

// GlobalMemoryStatus from /proc/meminfo: total = MemTotal, available = available_memory(),
// page file total = MemTotal + SwapTotal, page file available = available + SwapFree, load = the
// used share of MemTotal in whole percent, rounded. The address-space counts stay 0: no Linux
// figure matches Win32's 2 GiB user space. A file without MemTotal gives all zeros.
void memory_status_from(const MemInfo& info, MEMORYSTATUS& status);

}  // namespace probix
