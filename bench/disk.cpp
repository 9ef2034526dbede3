// Each disk member of drive C: through IDispatch::Invoke, beside statvfs of its mount point ("/")
// and the dispatch overhead (a get of Unit). The volume members read the mount table's change
// flag, statvfs, and the label and serial kept per mounted device.
#include <benchmark/benchmark.h>

#include <sys/statvfs.h>

#include "invoke_get.h"
#include "qxprobix_ctrl.h"

namespace {

CQXProbixCtrl& control() {
  static CQXProbixCtrl* ctrl = [] {
    auto* c = new CQXProbixCtrl;
    c->SetDisk("C");
    return c;
  }();
  return *ctrl;
}

void get_member(benchmark::State& state, DISPID dispid) {
  probix::bench::get_member(state, &control(), dispid);
}

void Invoke_Unit(benchmark::State& state) {
  get_member(state, 1);
}
void Invoke_Disk(benchmark::State& state) {
  get_member(state, 25);
}
void Invoke_DiskSpace(benchmark::State& state) {
  get_member(state, 26);
}
void Invoke_DiskFreeSpace(benchmark::State& state) {
  get_member(state, 27);
}
void Invoke_DiskType(benchmark::State& state) {
  get_member(state, 29);
}
void Invoke_VolumeName(benchmark::State& state) {
  get_member(state, 30);
}
void Invoke_DiskMaxFilename(benchmark::State& state) {
  get_member(state, 31);
}
void Invoke_DiskFileSystem(benchmark::State& state) {
  get_member(state, 32);
}
void Invoke_DiskFilenameCase(benchmark::State& state) {
  get_member(state, 33);
}
void Invoke_DiskUnicodeFilename(benchmark::State& state) {
  get_member(state, 34);
}
void Invoke_VolumeCompressed(benchmark::State& state) {
  get_member(state, 35);
}
void Invoke_DiskFileCompression(benchmark::State& state) {
  get_member(state, 36);
}
void Invoke_VolumeSerialNumber(benchmark::State& state) {
  get_member(state, 37);
}

void Raw_statvfs(benchmark::State& state) {
  for (auto _ : state) {
    struct statvfs fs;
    benchmark::DoNotOptimize(statvfs("/", &fs));
  }
}

BENCHMARK(Invoke_Unit);
BENCHMARK(Raw_statvfs);
BENCHMARK(Invoke_Disk);
BENCHMARK(Invoke_DiskSpace);
BENCHMARK(Invoke_DiskFreeSpace);
BENCHMARK(Invoke_DiskType);
BENCHMARK(Invoke_VolumeName);
BENCHMARK(Invoke_DiskMaxFilename);
BENCHMARK(Invoke_DiskFileSystem);
BENCHMARK(Invoke_DiskFilenameCase);
BENCHMARK(Invoke_DiskUnicodeFilename);
BENCHMARK(Invoke_VolumeCompressed);
BENCHMARK(Invoke_DiskFileCompression);
BENCHMARK(Invoke_VolumeSerialNumber);

}  // namespace

BENCHMARK_MAIN();
