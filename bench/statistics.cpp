// Each statistics member through IDispatch::Invoke (a start request, then the current data: two
// opens, two queries, two closes), each beside the raw read and parse of the file it reads in the
// same run (counter x_floor); and one viewer refresh beside the same facts read straight from
// /proc. Memory counters are measured with the machine's meminfo reading expired before every
// call, so that each reads the file, as the first read of a tick does. Threads and the swap
// figures come from one sysinfo(2) call: they stand beside a bare sysinfo call and beside
// libstatgrab (its swap figures, and for Threads, which it does not count, its load figures: the
// same sysinfo call; its process count walks /proc).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <statgrab.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "invoke_get.h"
#include "machine/memory/meminfo.h"
#include "machine/statistics/perf_stats.h"
#include "machine/live/live_machine.h"
#include "qxprobix_ctrl.h"
#include "ratio.h"

namespace {

using probix::bench::beside_floor;
using probix::bench::beside_peers;

CQXProbixCtrl& control() {
  static CQXProbixCtrl* ctrl = new CQXProbixCtrl;
  return *ctrl;
}

HRESULT invoke(DISPID dispid) {
  return probix::bench::invoke_get(&control(), dispid);
}

probix::MemInfoSnapshot& meminfo_snapshot() {
  return dynamic_cast<probix::LiveMachine&>(probix::current_machine()).meminfo_snapshot();
}

// A kernel file kept open and read again at offset 0, then parsed: the fastest a reader can be.
class RawFile {
 public:
  explicit RawFile(const char* path) : fd_(open(path, O_RDONLY | O_CLOEXEC)) {}
  ~RawFile() { close(fd_); }
  std::string_view read() {
    ssize_t n = pread(fd_, buffer_, sizeof buffer_, 0);
    return std::string_view(buffer_, n > 0 ? static_cast<size_t>(n) : 0);
  }

 private:
  int fd_;
  char buffer_[8192];
};

std::uint64_t raw_meminfo(RawFile& file) {
  return probix::parse_meminfo(file.read()).cached;
}
std::uint32_t raw_loadavg(RawFile& file) {
  std::uint32_t threads = 0;
  probix::parse_loadavg_threads(file.read(), threads);
  return threads;
}
std::uint64_t raw_stat(RawFile& file) {
  probix::CpuTimes times;
  probix::parse_cpu_times(file.read(), times);
  return times.busy;
}

void Invoke_Unit(benchmark::State& state) {
  probix::bench::get_member(state, &control(), 1);
}

// The processor meter serves reads from its last sample for up to 200 ms.
void Invoke_ProcessorUsage(benchmark::State& state) {
  RawFile stat("/proc/stat");
  beside_floor(
      state, [] { benchmark::DoNotOptimize(invoke(13)); },
      [&] { benchmark::DoNotOptimize(raw_stat(stat)); });
}

unsigned long bare_sysinfo() {
  struct sysinfo info;
  sysinfo(&info);
  return info.procs + info.freeswap;
}

void statgrab_ready() {
  static const bool ready = sg_init(0) == SG_ERROR_NONE;
  benchmark::DoNotOptimize(ready);
}

void Invoke_Threads(benchmark::State& state) {
  statgrab_ready();
  beside_peers(
      state, [] { benchmark::DoNotOptimize(invoke(14)); }, "sysinfo",
      [] { benchmark::DoNotOptimize(bare_sysinfo()); }, "statgrab",
      [] {
        size_t entries = 0;
        benchmark::DoNotOptimize(sg_get_load_stats(&entries));
      });
}

// Threads as it was read before sysinfo served it, for comparison: /proc/loadavg.
void Raw_Loadavg(benchmark::State& state) {
  RawFile loadavg("/proc/loadavg");
  for (auto _ : state) benchmark::DoNotOptimize(raw_loadavg(loadavg));
}

// Its source: one look at debugfs, which only root may read.
void Invoke_VirtualMachines(benchmark::State& state) {
  beside_floor(
      state, [] { benchmark::DoNotOptimize(invoke(15)); },
      [] {
        DIR* dir = opendir("/sys/kernel/debug/kvm");
        if (dir) closedir(dir);
        benchmark::DoNotOptimize(dir);
      });
}

void memory_counter(benchmark::State& state, DISPID dispid) {
  RawFile meminfo("/proc/meminfo");
  probix::MemInfoSnapshot& snapshot = meminfo_snapshot();
  beside_floor(
      state,
      [&] {
        snapshot.expire();
        benchmark::DoNotOptimize(invoke(dispid));
      },
      [&] { benchmark::DoNotOptimize(raw_meminfo(meminfo)); });
}

void Invoke_DiskCacheSize(benchmark::State& state) {
  memory_counter(state, 16);
}
void Invoke_LockedMemory(benchmark::State& state) {
  memory_counter(state, 17);
}
void swap_counter(benchmark::State& state, DISPID dispid) {
  statgrab_ready();
  probix::MemInfoSnapshot& snapshot = meminfo_snapshot();
  beside_peers(
      state,
      [&] {
        snapshot.expire();
        benchmark::DoNotOptimize(invoke(dispid));
      },
      "sysinfo", [] { benchmark::DoNotOptimize(bare_sysinfo()); }, "statgrab",
      [] {
        size_t entries = 0;
        benchmark::DoNotOptimize(sg_get_swap_stats(&entries));
      });
}

void Invoke_SwapUsed(benchmark::State& state) {
  swap_counter(state, 18);
}
void Invoke_SwapSize(benchmark::State& state) {
  swap_counter(state, 19);
}
void Invoke_SwapMemory(benchmark::State& state) {
  memory_counter(state, 20);
}

// A read within the meminfo reading's lifetime: no file is read.
void Invoke_SwapUsed_WithinReading(benchmark::State& state) {
  probix::bench::get_member(state, &control(), 18);
}

// A start request alone: open StartStat, query a counter, close. It reads no file.
void Registry_StartRequest(benchmark::State& state) {
  char buffer[256];
  for (auto _ : state) {
    HKEY key;
    RegOpenKeyExA(HKEY_DYN_DATA, "PerfStats\\StartStat", 0, KEY_ALL_ACCESS, &key);
    DWORD size = sizeof buffer;
    RegQueryValueExA(key, "VMM\\cpgSwapfile", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                     &size);
    RegCloseKey(key);
  }
}

// What the viewer reads on each 45 ms tick, starting (as every tick does) with no meminfo reading
// younger than its lifetime; beside it the same facts straight from /proc: the processor counters
// and the memory counters, one read and parse each.
void Viewer_Refresh(benchmark::State& state) {
  const DISPID reads[] = {13, 13, 8, 11, 12, 18, 19, 20, 9};
  RawFile stat("/proc/stat");
  RawFile meminfo("/proc/meminfo");
  probix::MemInfoSnapshot& snapshot = meminfo_snapshot();
  beside_floor(
      state,
      [&] {
        snapshot.expire();
        for (DISPID dispid : reads) benchmark::DoNotOptimize(invoke(dispid));
      },
      [&] {
        benchmark::DoNotOptimize(raw_stat(stat));
        benchmark::DoNotOptimize(raw_meminfo(meminfo));
        benchmark::DoNotOptimize(sysconf(_SC_PAGESIZE));
      });
}

BENCHMARK(Invoke_Unit);
BENCHMARK(Registry_StartRequest);
BENCHMARK(Invoke_ProcessorUsage);
BENCHMARK(Invoke_Threads);
BENCHMARK(Raw_Loadavg);
BENCHMARK(Invoke_VirtualMachines);
BENCHMARK(Invoke_DiskCacheSize);
BENCHMARK(Invoke_LockedMemory);
BENCHMARK(Invoke_SwapUsed);
BENCHMARK(Invoke_SwapSize);
BENCHMARK(Invoke_SwapMemory);
BENCHMARK(Invoke_SwapUsed_WithinReading);
BENCHMARK(Viewer_Refresh)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
