// Parsers behind the live machine's memory facts and performance statistics.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "machine/io/kernel_file.h"
#include "machine/memory/memory_figures.h"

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

// Swap total and free, in bytes.
struct SwapFigures {
  std::uint64_t total = 0;
  std::uint64_t free = 0;
};

// sysinfo(2)'s swap figures in bytes: its counts are in units of `mem_unit` bytes. They are the
// counters /proc/meminfo prints as SwapTotal and SwapFree.
SwapFigures swap_from_sysinfo(std::uint64_t total_swap, std::uint64_t free_swap,
                              std::uint32_t mem_unit);

// One reading of the memory counters shared by every memory and swap read that follows it within
// `lifetime`: the viewer's tick reads six of them in a few microseconds, and they then all come
// from one reading (and agree with each other) instead of six. A reading is never older than
// `lifetime` when it is used, so with the host's kLifetime of 5 ms no figure is older than a tenth
// of the viewer's 45 ms tick; a lifetime of zero reads the source every time. A reading that fails
// is not kept.
//
// A reading starts with what its first read needs: the whole of /proc/meminfo, or the swap figures
// alone, which on the running host sysinfo(2) gives at a third of the file's cost. A whole read
// later in the same reading adds the file and keeps the swap figures already given, so that every
// figure of a reading still agrees.
class MemInfoSnapshot {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kLifetime = std::chrono::milliseconds(5);

  MemInfoSnapshot(const std::filesystem::path& root, Clock::duration lifetime);
  MemInfoSnapshot(const MemInfoSnapshot&) = delete;
  MemInfoSnapshot& operator=(const MemInfoSnapshot&) = delete;

  // The file's fields as of at most the lifetime ago; false when it cannot be read.
  bool read(MemInfo& info);
  // The swap figures as of at most the lifetime ago; false when they cannot be read.
  bool read_swap(SwapFigures& swap);

  // The policy alone: `sample(MemInfo&)` reads the file, `sample_swap(SwapFigures&)` the swap
  // figures; each false when it cannot.
  template <class Sample>
  bool read(Clock::time_point now, MemInfo& info, Sample&& sample) {
    std::lock_guard lock(mutex_);
    bool current = valid_ && now - taken_at_ < lifetime_;
    if (!current || !has_file_) {
      MemInfo fresh;
      if (!sample(fresh)) return false;
      if (current) {
        fresh.swap_total = info_.swap_total;
        fresh.swap_free = info_.swap_free;
      } else {
        taken_at_ = now;
      }
      info_ = fresh;
      valid_ = has_file_ = true;
    }
    info = info_;
    return true;
  }
  template <class SampleSwap>
  bool read_swap(Clock::time_point now, SwapFigures& swap, SampleSwap&& sample_swap) {
    std::lock_guard lock(mutex_);
    if (!(valid_ && now - taken_at_ < lifetime_)) {
      SwapFigures fresh;
      if (!sample_swap(fresh)) return false;
      info_ = MemInfo{};
      info_.swap_total = fresh.total;
      info_.swap_free = fresh.free;
      taken_at_ = now;
      valid_ = true;
      has_file_ = false;
    }
    swap = {info_.swap_total, info_.swap_free};
    return true;
  }

  // The next read reads its source, as it would once the lifetime has passed.
  void expire();

 private:
  bool sample_file(MemInfo& info) const;

  KernelFile file_;
  bool host_;  // the running host's own kernel, which sysinfo(2) asks
  Clock::duration lifetime_;
  std::mutex mutex_;
  bool valid_ = false;
  bool has_file_ = false;  // the reading holds the file's fields, not only the swap figures
  MemInfo info_;
  Clock::time_point taken_at_{};
};

// Memory that can be given to a new program without swapping. Kernels before 3.14 have no
// MemAvailable: there it is MemFree + Buffers + Cached, the figure `free` showed on its
// "-/+ buffers/cache" line, never more than MemTotal.
std::uint64_t available_memory(const MemInfo& info);

// The memory figures from /proc/meminfo: total = MemTotal, available = available_memory(),
// page file total = MemTotal + SwapTotal, page file available = available + SwapFree, load = the
// used share of MemTotal in whole percent, rounded. The address-space counts stay 0: no Linux
// figure matches Win32's 2 GiB user space. A file without MemTotal gives all zeros.
MemoryFigures memory_figures_from(const MemInfo& info);

}  // namespace probix
