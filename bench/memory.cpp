// Each memory member through IDispatch::Invoke, beside the fastest raw read and parse of
// /proc/meminfo in the same run (counter x_floor), with the machine's meminfo reading expired
// before every call so that each reads the file; and the platform call alone.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include "invoke_get.h"
#include "machine/memory/meminfo.h"
#include "machine/live/live_machine.h"
#include "qxprobix_ctrl.h"
#include "ratio.h"

namespace {

CQXProbixCtrl& control() {
  static CQXProbixCtrl* ctrl = new CQXProbixCtrl;
  return *ctrl;
}

// Reads and parses /proc/meminfo through a descriptor kept open: the floor.
class RawMeminfo {
 public:
  RawMeminfo() : fd_(open("/proc/meminfo", O_RDONLY | O_CLOEXEC)) {}
  ~RawMeminfo() { close(fd_); }
  std::uint64_t read() {
    ssize_t n = pread(fd_, buffer_, sizeof buffer_, 0);
    return probix::parse_meminfo(std::string_view(buffer_, n > 0 ? n : 0)).mem_available;
  }

 private:
  int fd_;
  char buffer_[8192];
};

void get_member(benchmark::State& state, DISPID dispid) {
  probix::MemInfoSnapshot& snapshot =
      dynamic_cast<probix::LiveMachine&>(probix::current_machine()).meminfo_snapshot();
  RawMeminfo raw;
  probix::bench::beside_floor(
      state,
      [&] {
        snapshot.expire();
        benchmark::DoNotOptimize(probix::bench::invoke_get(&control(), dispid));
      },
      [&] { benchmark::DoNotOptimize(raw.read()); });
}

void Invoke_Unit(benchmark::State& state) {
  probix::bench::get_member(state, &control(), 1);
}
void Invoke_PhysicalMemory(benchmark::State& state) {
  get_member(state, 7);
}
void Invoke_FreePhysicalMemory(benchmark::State& state) {
  get_member(state, 8);
}
void Invoke_VirtualMemory(benchmark::State& state) {
  get_member(state, 10);
}
void Invoke_FreeVirtualMemory(benchmark::State& state) {
  get_member(state, 11);
}
void Invoke_MemoryLoad(benchmark::State& state) {
  get_member(state, 12);
}

// A read within the reading's lifetime: no file is read.
void Invoke_FreePhysicalMemory_WithinReading(benchmark::State& state) {
  probix::bench::get_member(state, &control(), 8);
}

void Platform_GlobalMemoryStatus(benchmark::State& state) {
  for (auto _ : state) {
    MEMORYSTATUS status;
    GlobalMemoryStatus(&status);
    benchmark::DoNotOptimize(status.dwAvailPhys);
  }
}

// The floor: a descriptor kept open, read again at offset 0, and parsed.
void Raw_meminfo_pread_parse(benchmark::State& state) {
  int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  char buffer[8192];
  for (auto _ : state) {
    ssize_t n = pread(fd, buffer, sizeof buffer, 0);
    probix::MemInfo info = probix::parse_meminfo(std::string_view(buffer, n > 0 ? n : 0));
    benchmark::DoNotOptimize(info.mem_available);
  }
  close(fd);
}

void Raw_meminfo_open_read_close_parse(benchmark::State& state) {
  char buffer[8192];
  for (auto _ : state) {
    int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    probix::MemInfo info = probix::parse_meminfo(std::string_view(buffer, n > 0 ? n : 0));
    benchmark::DoNotOptimize(info.mem_available);
  }
}

BENCHMARK(Invoke_Unit);
BENCHMARK(Raw_meminfo_pread_parse);
BENCHMARK(Raw_meminfo_open_read_close_parse);
BENCHMARK(Platform_GlobalMemoryStatus);
BENCHMARK(Invoke_PhysicalMemory);
BENCHMARK(Invoke_FreePhysicalMemory);
BENCHMARK(Invoke_VirtualMemory);
BENCHMARK(Invoke_FreeVirtualMemory);
BENCHMARK(Invoke_MemoryLoad);
BENCHMARK(Invoke_FreePhysicalMemory_WithinReading);

}  // namespace

BENCHMARK_MAIN();
