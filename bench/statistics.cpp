// Each statistics member through IDispatch::Invoke (a start request, then the current data: two
// opens, two queries, two closes), beside the fastest raw read and parse of the file each reads;
// and one viewer refresh worth of reads.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include "machine/live/memory.h"
#include "machine/live/perf_stats.h"
#include "invoke_get.h"
#include "qxprobix_ctrl.h"

namespace {

CQXProbixCtrl& control() {
  static CQXProbixCtrl* ctrl = new CQXProbixCtrl;
  return *ctrl;
}

HRESULT invoke(DISPID dispid) {
  return probix::bench::invoke_get(&control(), dispid);
}

void get_member(benchmark::State& state, DISPID dispid) {
  probix::bench::get_member(state, &control(), dispid);
}

void Invoke_Unit(benchmark::State& state) {
  get_member(state, 1);
}
void Invoke_ProcessorUsage(benchmark::State& state) {
  get_member(state, 13);
}
void Invoke_Threads(benchmark::State& state) {
  get_member(state, 14);
}
void Invoke_VirtualMachines(benchmark::State& state) {
  get_member(state, 15);
}
void Invoke_DiskCacheSize(benchmark::State& state) {
  get_member(state, 16);
}
void Invoke_LockedMemory(benchmark::State& state) {
  get_member(state, 17);
}
void Invoke_SwapUsed(benchmark::State& state) {
  get_member(state, 18);
}
void Invoke_SwapSize(benchmark::State& state) {
  get_member(state, 19);
}
void Invoke_SwapMemory(benchmark::State& state) {
  get_member(state, 20);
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

template <class Parse>
void pread_floor(benchmark::State& state, const char* path, size_t length, Parse parse) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  char buffer[8192];
  for (auto _ : state) {
    ssize_t n = pread(fd, buffer, length, 0);
    benchmark::DoNotOptimize(parse(std::string_view(buffer, n > 0 ? n : 0)));
  }
  close(fd);
}

void Raw_meminfo_pread_parse(benchmark::State& state) {
  pread_floor(state, "/proc/meminfo", 8192,
              [](std::string_view text) { return probix::parse_meminfo(text).cached; });
}

void Raw_loadavg_pread_parse(benchmark::State& state) {
  pread_floor(state, "/proc/loadavg", 256, [](std::string_view text) {
    std::uint32_t threads = 0;
    probix::parse_loadavg_threads(text, threads);
    return threads;
  });
}

void Raw_stat_pread_parse(benchmark::State& state) {
  pread_floor(state, "/proc/stat", 1024, [](std::string_view text) {
    probix::CpuTimes times;
    probix::parse_cpu_times(text, times);
    return times.busy;
  });
}

// What the viewer reads on each 45 ms tick.
void Viewer_Refresh(benchmark::State& state) {
  const DISPID reads[] = {13, 13, 8, 11, 12, 18, 19, 20, 9};
  for (auto _ : state) {
    for (DISPID dispid : reads) benchmark::DoNotOptimize(invoke(dispid));
  }
}

BENCHMARK(Invoke_Unit);
BENCHMARK(Registry_StartRequest);
BENCHMARK(Raw_stat_pread_parse);
BENCHMARK(Invoke_ProcessorUsage);
BENCHMARK(Raw_loadavg_pread_parse);
BENCHMARK(Invoke_Threads);
BENCHMARK(Invoke_VirtualMachines);
BENCHMARK(Raw_meminfo_pread_parse);
BENCHMARK(Invoke_DiskCacheSize);
BENCHMARK(Invoke_LockedMemory);
BENCHMARK(Invoke_SwapUsed);
BENCHMARK(Invoke_SwapSize);
BENCHMARK(Invoke_SwapMemory);
BENCHMARK(Viewer_Refresh);

}  // namespace

BENCHMARK_MAIN();
