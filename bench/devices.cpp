// The device inventory and PrinterName on the live machine: building HKEY_LOCAL_MACHINE\Enum
// (beside listing the PCI devices from sysfs, and beside the same reads done with plain system
// calls; counter x_floor), the walk of a new object's first device get, a device get after it,
// PrinterName against a CUPS scheduler of the benchmark's own, and beside them lspci, lshw -short
// and lpstat -p as whole processes.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <limits.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "machine/devices/hardware_tree.h"
#include "machine/live/live_machine.h"
#include "probix/dispatch_client.h"
#include "qxprobix_ctrl.h"
#include "ratio.h"

extern char** environ;

namespace {

std::filesystem::path g_dir;  // this run's folder: registry and scheduler
pid_t g_cupsd = -1;
std::string g_cups_socket;

// The text of an indexed member, the caller's to free.
BSTR invoke_get(CQXProbixCtrl& ctrl, DISPID dispid, SHORT index) {
  const probix::client::Variant arg = probix::client::Variant::i2(index);
  probix::client::Variant result;
  probix::client::get(&ctrl, dispid, result.v, nullptr, &arg.v);
  if (result.v.vt != VT_BSTR) return nullptr;
  BSTR text = result.v.bstrVal;
  VariantInit(&result.v);
  return text;
}

// A whole process, its output thrown away; false when it cannot run.
bool run_process(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

bool installed(const char* program) {
  for (const char* folder : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
    if (access((std::string(folder) + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// cupsd on a private socket with two queues (the test suite's recipe).
void start_scheduler() {
  if (!installed("cupsd") || !installed("lpadmin")) return;
  std::filesystem::path dir = g_dir / "cups";
  for (const char* sub : {"", "spool", "cache", "state", "log"}) {
    std::filesystem::create_directories(dir / sub);
    std::filesystem::permissions(dir / sub, std::filesystem::perms::all);
  }
  g_cups_socket = (dir / "cups.sock").string();
  std::ofstream(dir / "cupsd.conf")
      << "Listen " << g_cups_socket << "\n<Location />\n  Order allow,deny\n  Allow all\n"
      << "</Location>\n<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
      << "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n"
      << "</Policy>\n";
  std::ofstream(dir / "cups-files.conf")
      << "ServerRoot " << dir.string() << "\nRequestRoot " << (dir / "spool").string()
      << "\nTempDir " << (dir / "spool").string() << "\nCacheDir " << (dir / "cache").string()
      << "\nStateDir " << (dir / "state").string() << "\nErrorLog "
      << (dir / "log/error_log").string() << "\nAccessLog " << (dir / "log/access_log").string()
      << "\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nFileDevice Yes\n"
      << "Sandboxing Relaxed\n";
  std::string conf = (dir / "cupsd.conf").string(), files = (dir / "cups-files.conf").string();
  std::vector<std::string> args = {"cupsd", "-f", "-c", conf, "-s", files};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&g_cupsd, "cupsd", nullptr, nullptr, argv.data(), environ) != 0) {
    g_cupsd = -1;
    return;
  }
  for (int i = 0; i < 500 && !std::filesystem::exists(g_cups_socket); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  setenv("CUPS_SERVER", g_cups_socket.c_str(), 1);
  for (const char* queue : {"Alpha", "Beta"}) {
    run_process({"lpadmin", "-p", queue, "-E", "-v", "file:///dev/null"});
  }
}

// The floor: the PCI devices listed from sysfs, with the vendor, device and class of each read.
size_t list_pci() {
  size_t bytes = 0;
  DIR* dir = opendir("/sys/bus/pci/devices");
  if (!dir) return 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    for (const char* name : {"vendor", "device", "class"}) {
      std::string path = std::string("/sys/bus/pci/devices/") + entry->d_name + "/" + name;
      char buffer[64];
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ssize_t n = read(fd, buffer, sizeof buffer);
      close(fd);
      if (n > 0) bytes += static_cast<size_t>(n);
    }
  }
  closedir(dir);
  return bytes;
}

// The other floor: the kernel work of a build done with plain POSIX calls and nothing of ours.
// The same folders listed (each class's virtual folder first, whose entries are passed over
// unread, as the reader does), the same links read, the same device folders opened, the uevent
// files and attributes the reader takes for the subsystem opened and read, the same udev records,
// /proc and module lists; no parsing, classifying, naming or tree.
// A file below `dir`: one read for a sysfs attribute (as the reader takes one), to the end for a
// binary attribute or an ordinary file.
size_t read_file_at(int dir, const char* name, bool whole = false) {
  char buffer[4096];
  int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t total = 0, n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    total += n;
    if (!whole) break;
  }
  close(fd);
  return static_cast<size_t>(total);
}

// A small attribute into `buffer`, without its newline (it names a udev record).
const char* read_word_at(int dir, const char* name, char (&buffer)[64]) {
  buffer[0] = '\0';
  int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return buffer;
  ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  buffer[n > 0 ? n : 0] = '\0';
  if (char* newline = std::strchr(buffer, '\n')) *newline = '\0';
  return buffer;
}

size_t read_like_the_build() {
  size_t bytes = 0;
  int sys = open("/sys", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sys < 0) return 0;
  bool udev_data = access("/run/udev/data", X_OK) == 0;
  // Whether udev's hardware database is installed, asked once per build.
  for (const char* file :
       {"/etc/systemd/hwdb/hwdb.bin", "/etc/udev/hwdb.bin", "/usr/lib/systemd/hwdb/hwdb.bin",
        "/lib/systemd/hwdb/hwdb.bin", "/lib/udev/hwdb.bin", "/usr/lib/udev/hwdb.bin"}) {
    access(file, F_OK);
  }
  char target[PATH_MAX];
  char file[PATH_MAX];
  auto scan = [&](const std::string& folder, const char* subsystem, bool is_class) {
    std::vector<std::string> virtual_names;
    if (is_class) {
      int virtual_fd = openat(sys, ("devices/virtual/" + std::string(subsystem)).c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (DIR* listing = virtual_fd < 0 ? nullptr : fdopendir(virtual_fd)) {
        while (dirent* entry = readdir(listing)) virtual_names.emplace_back(entry->d_name);
        closedir(listing);
      }
      std::sort(virtual_names.begin(), virtual_names.end());
    }
    int folder_fd = openat(sys, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = folder_fd < 0 ? nullptr : fdopendir(folder_fd);
    if (!dir) return;
    const probix::SysfsAttributeSet* set = nullptr;
    for (const auto& candidate : probix::kSysfsAttributes) {
      if (candidate.subsystem == subsystem) set = &candidate;
    }
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.' ||
          std::binary_search(virtual_names.begin(), virtual_names.end(), entry->d_name)) {
        continue;
      }
      ssize_t length = readlinkat(folder_fd, entry->d_name, target, sizeof target - 1);
      if (length <= 0) continue;
      target[length] = '\0';
      if (std::strstr(target, "/devices/virtual/")) continue;
      // The folder opened when a file in it is read, as the reader does; a link before that
      // through its path.
      int device_fd = -2;
      auto device = [&] {
        if (device_fd == -2) {
          device_fd = openat(folder_fd, entry->d_name, O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        return device_fd;
      };
      auto read_link = [&](const char* name) {
        if (device_fd != -2) return readlinkat(device_fd, name, target, sizeof target);
        std::snprintf(file, sizeof file, "%s/%s", entry->d_name, name);
        return readlinkat(folder_fd, file, target, sizeof target);
      };
      if (std::find(std::begin(probix::kSysfsTypedSubsystems),
                    std::end(probix::kSysfsTypedSubsystems),
                    subsystem) != std::end(probix::kSysfsTypedSubsystems)) {
        bytes += read_file_at(device(), "uevent");
      }
      bool attributes_matter = true;
      if (std::strcmp(subsystem, "acpi") == 0) {
        ssize_t linked = read_link("physical_node");
        attributes_matter = probix::acpi_listed_alone(entry->d_name, linked > 0);
      }
      if (set && attributes_matter) {
        for (const char* name : set->names) bytes += read_file_at(device(), name);
      }
      if (std::strcmp(subsystem, "platform") == 0) {
        read_link("firmware_node");
      }
      if (std::strcmp(subsystem, "drm") == 0) bytes += read_file_at(device(), "edid", true);
      if (udev_data) {
        char dev[64], record[128];
        read_word_at(device(), "dev", dev);
        if (std::strcmp(subsystem, "net") == 0) {
          std::snprintf(record, sizeof record, "/run/udev/data/n%s",
                        read_word_at(device(), "ifindex", dev));
        } else if (dev[0]) {
          std::snprintf(record, sizeof record, "/run/udev/data/%c%s",
                        std::strcmp(subsystem, "block") == 0 ? 'b' : 'c', dev);
        } else {
          std::snprintf(record, sizeof record, "/run/udev/data/+%s:%s", subsystem, entry->d_name);
        }
        bytes += read_file_at(AT_FDCWD, record, true);
      }
      if (device_fd >= 0) close(device_fd);
    }
    closedir(dir);
  };
  for (const char* bus : probix::kSysfsBuses)
    scan(std::string("bus/") + bus + "/devices", bus, false);
  for (const char* cls : probix::kSysfsClasses) scan(std::string("class/") + cls, cls, true);
  close(sys);
  utsname uts;
  uname(&uts);
  for (const char* list : {"modules.dep", "modules.builtin"}) {
    bytes += read_file_at(AT_FDCWD,
                          (std::string("/lib/modules/") + uts.release + "/" + list).c_str(), true);
  }
  bytes += read_file_at(AT_FDCWD, "/proc/net/protocols", true);
  bytes += read_file_at(AT_FDCWD, "/proc/filesystems", true);
  return bytes;
}

void Enum_Build(benchmark::State& state) {
  probix::bench::beside_floor(
      state,
      [] {
        probix::LiveMachine machine;  // a new machine keeps no tree
        benchmark::DoNotOptimize(machine.hardware_tree());
      },
      [] { benchmark::DoNotOptimize(list_pci()); });
}

// The same build beside the same kernel work done plainly: the ratio is our own overhead.
void Enum_Build_SameReads(benchmark::State& state) {
  probix::bench::beside_floor(
      state,
      [] {
        probix::LiveMachine machine;
        benchmark::DoNotOptimize(machine.hardware_tree());
      },
      [] { benchmark::DoNotOptimize(read_like_the_build()); });
}

// A new object's first device get: the walk over the tree the process's machine keeps.
void Walk_FirstDeviceGet(benchmark::State& state) {
  for (auto _ : state) {
    auto* ctrl = new CQXProbixCtrl;
    SysFreeString(invoke_get(*ctrl, 45, 0));  // DiskDrive
    state.counters["devices"] = ctrl->m_descriptions.GetSize();
    ctrl->Release();
  }
}

void DeviceGet_AfterWalk(benchmark::State& state) {
  auto* ctrl = new CQXProbixCtrl;
  SysFreeString(invoke_get(*ctrl, 45, 0));
  for (auto _ : state) SysFreeString(invoke_get(*ctrl, 53, 0));  // NetworkAdapter
  ctrl->Release();
}

void PrinterName(benchmark::State& state) {
  if (g_cupsd < 0) {
    state.SkipWithError("cupsd cannot run here");
    return;
  }
  auto* ctrl = new CQXProbixCtrl;
  for (auto _ : state) SysFreeString(invoke_get(*ctrl, 58, 1));
  ctrl->Release();
}

void Process(benchmark::State& state, std::vector<std::string> args) {
  if (!installed(args[0].c_str())) {
    state.SkipWithError((args[0] + " is not installed").c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run_process(args));
}

void Process_lspci(benchmark::State& state) {
  Process(state, {"lspci"});
}
void Process_lshw_short(benchmark::State& state) {
  Process(state, {"lshw", "-short"});
}
void Process_lpstat_p(benchmark::State& state) {
  Process(state, {"lpstat", "-p"});
}

BENCHMARK(Enum_Build)->Unit(benchmark::kMillisecond);
BENCHMARK(Enum_Build_SameReads)->Unit(benchmark::kMillisecond);
BENCHMARK(Walk_FirstDeviceGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(DeviceGet_AfterWalk);
BENCHMARK(Process_lspci)->Unit(benchmark::kMillisecond);
BENCHMARK(Process_lshw_short)->Unit(benchmark::kMillisecond);
BENCHMARK(PrinterName)->Unit(benchmark::kMicrosecond);
BENCHMARK(Process_lpstat_p)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A registry of this run's own; the hardware tree never touches it.
  std::string pattern = (std::filesystem::temp_directory_path() / "probix-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  g_dir = pattern;
  setenv("PROBIX_REGISTRY", (g_dir / "registry.db").c_str(), 1);
  unsetenv("PROBIX_MACHINE");
  start_scheduler();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_cupsd > 0) {
    kill(g_cupsd, SIGTERM);
    waitpid(g_cupsd, nullptr, 0);
  }
  std::filesystem::remove_all(g_dir);
  return 0;
}
