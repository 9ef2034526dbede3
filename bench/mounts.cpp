// The cost of the drive map as the mount table grows: in a private mount namespace of its own,
// with 0, 2,000 and 10,000 extra tmpfs mounts (PROBIX_BENCH_MOUNTS="0,2000,10000" to choose
// others), the drive map built from /proc/self/mountinfo beside reading that table alone, and a
// whole `oleauto --set Unit=2 get DiskSpace` process beside `df -P`, both run at the same count in
// turn (processor time of the child, median of the runs). Container hosts have thousands of
// mounts. Mounting needs root: without it, or without a namespace, the program says so and skips.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "machine/drives/drive_map.h"
#include "machine/io/kernel_file.h"
#include "ratio.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kBinary = PROBIX_BINARY_DIR;
constexpr int kProcessRuns = 15;

struct Mounts {
  fs::path base;  // a tmpfs of the namespace holding the mount points
  size_t count = 0;
};
Mounts mounts;

// Processor time (user and system) of the finished child, in milliseconds; -1 when it failed.
double child_cpu_ms(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

bool enter_namespace(std::string& why) {
  if (geteuid() != 0) {
    why = "mounting needs root";
    return false;
  }
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
    why = "no private mount namespace could be made";
    return false;
  }
  char base[] = "/tmp/probix-mounts-XXXXXX";
  if (!mkdtemp(base) || mount("probix", base, "tmpfs", 0, "size=16m") != 0) {
    why = "no tmpfs could be mounted";
    return false;
  }
  mounts.base = base;
  return true;
}

void leave_namespace() {
  umount2(mounts.base.c_str(), MNT_DETACH);
  rmdir(mounts.base.c_str());
}

// Mounts or unmounts tmpfs file systems until `count` of them are mounted.
bool set_mount_count(size_t count) {
  for (; mounts.count < count; ++mounts.count) {
    fs::path point = mounts.base / std::to_string(mounts.count);
    mkdir(point.c_str(), 0755);
    if (mount("probix", point.c_str(), "tmpfs", 0, "size=64k") != 0) return false;
  }
  for (; mounts.count > count; --mounts.count) {
    umount2((mounts.base / std::to_string(mounts.count - 1)).c_str(), 0);
  }
  return true;
}

// The drive map as a process's first drive read builds it, beside reading the table alone.
void DriveMap(benchmark::State& state, size_t count) {
  if (!set_mount_count(count)) return state.SkipWithError("mounting failed");
  std::string table;
  probix::bench::beside_floor(
      state,
      [&] {
        probix::read_file("/proc/self/mountinfo", table);
        benchmark::DoNotOptimize(
            probix::build_drive_map("/", probix::parse_mountinfo(table), std::nullopt));
      },
      [&] { benchmark::DoNotOptimize(probix::read_file("/proc/self/mountinfo", table)); });
  state.counters["mounts"] = static_cast<double>(std::count(table.begin(), table.end(), '\n'));
}

std::map<size_t, double> process_cpu_ms;  // by mount count, for the growth line

void DiskSpaceProcess(benchmark::State& state, size_t count) {
  if (!set_mount_count(count)) return state.SkipWithError("mounting failed");
  const std::vector<std::string> ours = {
      kBinary + "/tools/oleauto", "QXPROBIX.Probix", "--set", "Unit=2", "get", "DiskSpace"};
  const std::vector<std::string> peer = {"df", "-P"};
  std::vector<double> our_ms, peer_ms;
  for (auto _ : state) {
    our_ms.push_back(child_cpu_ms(ours));
    peer_ms.push_back(child_cpu_ms(peer));
  }
  if (std::count(our_ms.begin(), our_ms.end(), -1.0) ||
      std::count(peer_ms.begin(), peer_ms.end(), -1.0)) {
    return state.SkipWithError("a process failed");
  }
  double a = median(our_ms), b = median(peer_ms);
  state.counters["cpu_ms"] = a;
  state.counters["df_cpu_ms"] = b;
  state.counters["x_df"] = b > 0 ? a / b : 0;
  process_cpu_ms[count] = a;
}

std::vector<size_t> mount_counts() {
  const char* text = std::getenv("PROBIX_BENCH_MOUNTS");
  std::string list = text && *text ? text : "0,2000,10000";
  std::vector<size_t> counts;
  for (size_t start = 0; start < list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    counts.push_back(std::strtoul(list.substr(start, comma - start).c_str(), nullptr, 10));
    start = comma + 1;
  }
  std::sort(counts.begin(), counts.end());
  return counts;
}

// The control registered in a registry of the run's own.
bool register_control(fs::path& scratch) {
  char folder[] = "/tmp/probix-mounts-registry-XXXXXX";
  if (!mkdtemp(folder)) return false;
  scratch = folder;
  setenv("PROBIX_REGISTRY", (scratch / "registry.db").c_str(), 1);
  return child_cpu_ms({kBinary + "/tools/regsvr", kBinary + "/control/QXPROBIX.so"}) >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string why;
  if (!enter_namespace(why)) {
    std::printf("bench_mounts: skipped: %s\n", why.c_str());
    return 0;
  }
  fs::path scratch;
  if (!register_control(scratch)) {
    std::printf("bench_mounts: skipped: the control could not be registered\n");
    leave_namespace();
    return 0;
  }
  const std::vector<size_t> counts = mount_counts();
  for (size_t count : counts) {
    std::string suffix = "/mounts:" + std::to_string(count);
    benchmark::RegisterBenchmark(("DriveMap" + suffix).c_str(), DriveMap, count)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("DiskSpaceProcess" + suffix).c_str(), DiskSpaceProcess, count)
        ->Iterations(kProcessRuns)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Linear growth: the process's cost from each count to the next, beside the ratio of counts.
  for (auto it = process_cpu_ms.begin(); it != process_cpu_ms.end(); ++it) {
    auto next = std::next(it);
    if (next == process_cpu_ms.end() || it->first == 0 || it->second <= 0) continue;
    std::printf(
        "DiskSpace process from %zu to %zu mounts: %.2fx the processor time (%.1fx the mounts)\n",
        it->first, next->first, next->second / it->second,
        static_cast<double>(next->first) / static_cast<double>(it->first));
  }
  leave_namespace();
  fs::remove_all(scratch);
  return 0;
}
