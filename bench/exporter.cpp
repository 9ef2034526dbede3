// One scrape of probix-exporter: in-process without the device inventory (the control's reads and
// the exposition), and over HTTP beside node_exporter on the same machine, as the CPU time each
// server spends per scrape and their ratio.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control_reader.h"
#include "exposition.h"
#include "objbase.h"

// Spawned servers get this process's environment, so the PROBIX_REGISTRY that register_control
// sets is also the registry the exporter under test reads.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// A full path, because spawn uses posix_spawn, which does not search PATH.
const std::string kExporter = PROBIX_BINARY_DIR "/exporter/probix-exporter";
const std::string kNodeExporter = "/usr/bin/prometheus-node-exporter";

// The program path doubles as argv[0]; stdout and stderr go to /dev/null. It returns 0 when the
// spawn fails, and stop() and register_control treat 0 as no process.
pid_t spawn(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A pid of 0 or less means nothing was started, so a failed spawn is passed over; waitpid reaps
// the child after SIGTERM.
void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Binding to port 0 on loopback lets the kernel choose a free port, which getsockname reads back
// before the socket is closed and the number is handed to a server.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// The body size of one GET /metrics; 0 when there was no answer.
std::size_t scrape(int port) {
  // Sending Connection: close makes the server close after one response, so the recv loop ends
  // when recv returns 0. The count covers every byte received, headers included. MSG_NOSIGNAL
  // stops a closed peer from raising SIGPIPE.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::size_t size = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const char request[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    char buffer[65536];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) size += static_cast<size_t>(n);
  }
  close(fd);
  return size;
}

// It makes up to 200 tries 25 ms apart (about 5 s) and returns the first nonzero scrape, so one
// call is both the readiness check and the size that gets reported.
std::size_t wait_for(int port) {
  for (int i = 0; i < 200; ++i) {
    if (std::size_t size = scrape(port)) return size;
    std::this_thread::sleep_for(25ms);
  }
  return 0;
}

// CPU time of every thread of `pid` so far, in nanoseconds (schedstat's first field).
double cpu_ns(pid_t pid) {
  // A thread that exits between two calls drops out of the sum. A process that is gone yields 0.
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
    double ns = 0;
    if (in >> ns) total += ns;
  }
  closedir(dir);
  return total;
}

// A registry of this run's own, with the control registered in it.
bool register_control() {
  // The static lambda runs once per process. PROBIX_REGISTRY is set before regsvr is spawned, so
  // regsvr, the in-process reader and the exporter spawned later all use one private registry.
  static bool registered = [] {
    char folder[] = "/tmp/probix-bench-XXXXXX";
    if (!mkdtemp(folder)) return false;
    setenv("PROBIX_REGISTRY", (std::string(folder) + "/registry.db").c_str(), 1);
    pid_t pid =
        spawn(PROBIX_BINARY_DIR "/tools/regsvr", {PROBIX_BINARY_DIR "/control/QXPROBIX.so"});
    int status = 0;
    waitpid(pid, &status, 0);
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return registered;
}

void Exporter_ScrapeWithoutInventory(benchmark::State& state) {
  if (!register_control()) return state.SkipWithError("cannot register the control");
  // COM is initialised before the reader is created and uninitialised only after reader.reset()
  // releases it.
  CoInitialize(nullptr);
  std::string error;
  auto reader = probix::exporter::ControlReader::create("QXPROBIX.Probix", error);
  if (!reader) return state.SkipWithError(error.c_str());
  std::string out;
  for (auto _ : state) {
    // Cleared each iteration so that each pass measures one exposition; the last one is left for
    // the bytes counter.
    out.clear();
    // The mask clears the Devices and Printers bits from kAllParts, so neither inventory is read.
    probix::exporter::write_exposition(
        reader->read(probix::exporter::kAllParts &
                     ~(probix::exporter::part_bit(probix::exporter::Part::kDevices) |
                       probix::exporter::part_bit(probix::exporter::Part::kPrinters))),
        probix::exporter::ScrapeStatus{}, probix::exporter::Format::kText, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
  reader.reset();
  CoUninitialize();
}
BENCHMARK(Exporter_ScrapeWithoutInventory)->Unit(benchmark::kMillisecond);

// Both servers scraped in turn; the counters are each server's own CPU time per scrape.
void Exporter_HttpScrapeVersusNodeExporter(benchmark::State& state) {
  if (!register_control()) return state.SkipWithError("cannot register the control");
  if (access(kNodeExporter.c_str(), X_OK) != 0) {
    return state.SkipWithError("prometheus-node-exporter is not installed");
  }
  // Each port is taken just before its own server is spawned.
  const int probix_port = free_port();
  pid_t probix =
      spawn(kExporter, {"--listen", "127.0.0.1:" + std::to_string(probix_port), "--no-inventory"});
  const int node_port = free_port();
  pid_t node =
      spawn(kNodeExporter, {"--web.listen-address=127.0.0.1:" + std::to_string(node_port)});
  // The two sizes come from the first successful scrape of each server.
  const std::size_t probix_bytes = wait_for(probix_port);
  const std::size_t node_bytes = wait_for(node_port);
  if (!probix_bytes || !node_bytes) {
    stop(probix);
    stop(node);
    return state.SkipWithError("a server did not answer");
  }
  double probix_ns = 0;
  double node_ns = 0;
  // Each iteration scrapes both servers in turn. Wall time covers both scrapes and the /proc
  // reads, while the counters keep each server's CPU time apart.
  for (auto _ : state) {
    double before = cpu_ns(probix);
    benchmark::DoNotOptimize(scrape(probix_port));
    probix_ns += cpu_ns(probix) - before;
    before = cpu_ns(node);
    benchmark::DoNotOptimize(scrape(node_port));
    node_ns += cpu_ns(node) - before;
  }
  const double n = static_cast<double>(state.iterations());
  // For example, 5e7 ns summed over 100 iterations gives 0.5 ms per scrape.
  state.counters["probix_cpu_ms"] = probix_ns / n / 1e6;
  state.counters["node_exporter_cpu_ms"] = node_ns / n / 1e6;
  // Guarded so that a node_exporter showing no CPU time gives 0 rather than a division by zero.
  state.counters["cpu_ratio"] = node_ns > 0 ? probix_ns / node_ns : 0;
  state.counters["probix_bytes"] = static_cast<double>(probix_bytes);
  state.counters["node_exporter_bytes"] = static_cast<double>(node_bytes);
  stop(probix);
  stop(node);
}
// A fixed count, because every iteration costs two real HTTP scrapes.
BENCHMARK(Exporter_HttpScrapeVersusNodeExporter)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
