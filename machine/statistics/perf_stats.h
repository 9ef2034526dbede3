// HKEY_DYN_DATA\PerfStats on the live machine: the Windows 95 dynamic statistics, computed from
// the kernel's counters whenever a value of StatData is read (docs/registry.md lists them).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "machine/machine.h"

namespace probix {

// Processor time of the whole machine from the "cpu" line of /proc/stat, in clock ticks:
// busy = user + nice + system + irq + softirq + steal, total = busy + idle + iowait (guest time
// is already part of user time, proc(5)).
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};
bool parse_cpu_times(std::string_view stat, CpuTimes& times);

// The number of scheduling entities (threads) that exist, the fourth field of /proc/loadavg
// ("0.20 0.18 0.12 1/80 11206": 80).
bool parse_loadavg_threads(std::string_view loadavg, std::uint32_t& threads);

// The number of threads, from sysinfo(2) where that is sound. sysinfo gives the same count as
// /proc/loadavg at half the cost, but in 16 bits: above 65,535 threads it wraps, and a wrapped
// count cannot be told from a small one. So the count is read exactly (from /proc/loadavg) at the
// first read, at the first read after kExactEvery, and whenever the last exact count or sysinfo's
// reached kTrustedBelow; in between, sysinfo's count stands. A machine would have to go from
// fewer than 32,768 threads to more than 65,535 within one second for a wrapped count to show,
// and then only until the next exact read.
class ThreadCounter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint32_t kTrustedBelow = 32768;
  static constexpr Clock::duration kExactEvery = std::chrono::seconds(1);

  // `wrapped(uint32_t&)` gives sysinfo's count, `exact(uint32_t&)` /proc/loadavg's; each false
  // when it cannot. 0 when neither can be read.
  template <class Wrapped, class Exact>
  std::uint32_t read(Clock::time_point now, Wrapped&& wrapped, Exact&& exact) {
    std::lock_guard lock(mutex_);
    std::uint32_t count = 0;
    bool exact_is_recent = exact_read_ && now - exact_at_ < kExactEvery;
    if (exact_is_recent && last_exact_ < kTrustedBelow && wrapped(count) && count < kTrustedBelow) {
      return count;
    }
    if (!exact(count)) return 0;
    exact_read_ = true;
    exact_at_ = now;
    last_exact_ = count;
    return count;
  }

 private:
  std::mutex mutex_;
  bool exact_read_ = false;
  Clock::time_point exact_at_{};
  std::uint32_t last_exact_ = 0;
};

// Processor usage in whole percent, without ever waiting. A read takes a new sample of the
// counters only when the last one is at least kResample old and the previous read is not part of
// the same burst (kBurst); reads in quick succession therefore give the same figure, while a
// change of load shows at the first read once kResample has passed. Continuous reads still
// resample after kMaxAge. The first read of all reports the average since the machine started.
class CpuUsageMeter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kResample = std::chrono::milliseconds(200);
  static constexpr Clock::duration kBurst = std::chrono::milliseconds(10);
  static constexpr Clock::duration kMaxAge = std::chrono::milliseconds(400);

  // `sample(CpuTimes&)` reads the counters, false when it cannot.
  template <class Sample>
  std::uint32_t read(Clock::time_point now, Sample&& sample) {
    std::lock_guard lock(mutex_);
    bool due = !sampled_ || (now - sampled_at_ >= kResample && now - read_at_ >= kBurst) ||
               now - sampled_at_ >= kMaxAge;
    read_at_ = now;
    if (!due) return usage_;
    CpuTimes times;
    if (!sample(times)) return usage_;
    if (!sampled_) {
      usage_ = percent(times.busy, times.total);
    } else if (times.total > last_.total && times.busy >= last_.busy) {
      usage_ = percent(times.busy - last_.busy, times.total - last_.total);
    }
    last_ = times;
    sampled_ = true;
    sampled_at_ = now;
    return usage_;
  }

 private:
  static std::uint32_t percent(std::uint64_t part, std::uint64_t whole);

  std::mutex mutex_;
  bool sampled_ = false;
  CpuTimes last_;
  Clock::time_point sampled_at_{};
  Clock::time_point read_at_{};
  std::uint32_t usage_ = 0;
};

// Counts a byte count as Windows 95 could hold it: 32 bits, all set when it does not fit.
inline std::uint32_t saturate32(std::uint64_t value) {
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

class MemInfoSnapshot;

// The HKEY_DYN_DATA tree of the machine whose kernel files are under `root`; its memory counters
// come from `meminfo`, which the machine's memory status shares.
std::shared_ptr<const RegistryNode> make_perf_stats(const std::filesystem::path& root,
                                                    std::shared_ptr<MemInfoSnapshot> meminfo);

}  // namespace probix
