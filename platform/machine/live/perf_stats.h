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
