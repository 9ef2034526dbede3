// The dispatch overhead (a get of Unit) and each identity get through IDispatch::Invoke, beside
// the raw source it reads on the live machine.
#include <benchmark/benchmark.h>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "invoke_get.h"
#include "qxprobix_ctrl.h"

namespace {

// Created once and never released, so every benchmark in the file reads through the same object.
CQXProbixCtrl& control() {
  static CQXProbixCtrl* ctrl = new CQXProbixCtrl;
  return *ctrl;
}

void get_member(benchmark::State& state, DISPID dispid) {
  probix::bench::get_member(state, &control(), dispid);
}

// A get of Unit costs only the dispatch path, so it is the baseline each identity get is measured
// against.
void Invoke_Unit(benchmark::State& state) {
  get_member(state, 1);
}
void Invoke_ComputerName(benchmark::State& state) {
  get_member(state, 2);
}
void Invoke_UserName(benchmark::State& state) {
  get_member(state, 3);
}
void Invoke_OSMajorVersion(benchmark::State& state) {
  get_member(state, 4);
}
void Invoke_OSMinorVersion(benchmark::State& state) {
  get_member(state, 5);
}
void Invoke_BuildNumber(benchmark::State& state) {
  get_member(state, 6);
}
void Invoke_PageSize(benchmark::State& state) {
  get_member(state, 9);
}
void Invoke_Platform(benchmark::State& state) {
  get_member(state, 28);
}
void Invoke_ProcessorType(benchmark::State& state) {
  get_member(state, 38);
}

// Registered right after Invoke_ComputerName, so the call and the get sit side by side in the
// report.
void Raw_uname(benchmark::State& state) {
  for (auto _ : state) {
    struct utsname uts;
    benchmark::DoNotOptimize(uname(&uts));
  }
}

// Looks up the effective uid with a 1024-byte buffer. The return code is what is kept, so a lookup
// that fails with ERANGE is still timed.
void Raw_getpwuid(benchmark::State& state) {
  for (auto _ : state) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    benchmark::DoNotOptimize(getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found));
  }
}

void Raw_sysconf_pagesize(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sysconf(_SC_PAGESIZE));
}

// Registration order sets report order: each raw read follows the gets it stands beside.
BENCHMARK(Invoke_Unit);
BENCHMARK(Invoke_ComputerName);
BENCHMARK(Raw_uname);
BENCHMARK(Invoke_UserName);
BENCHMARK(Raw_getpwuid);
BENCHMARK(Invoke_OSMajorVersion);
BENCHMARK(Invoke_OSMinorVersion);
BENCHMARK(Invoke_BuildNumber);
BENCHMARK(Invoke_Platform);
BENCHMARK(Invoke_PageSize);
BENCHMARK(Invoke_ProcessorType);
BENCHMARK(Raw_sysconf_pagesize);

}  // namespace

BENCHMARK_MAIN();
