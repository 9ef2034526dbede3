// probix-exporter as a process: its command line, its exposition checked by promtool, a real
// Prometheus server scraping it on loopback (over TLS with basic authentication and a client
// certificate too), scrapes that overlap, hang up early or come a thousand in a row, hostile
// clients, a print scheduler that never answers, and how it ends. Live facts are compared with
// /proc/meminfo and statvfs read here.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "built_module.h"
#include "child_process.h"
#include "loopback.h"
#include "test_support.h"

namespace probix::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kExporter = PROBIX_BINARY_DIR "/exporter/probix-exporter";
const std::string kPrometheus = "/usr/bin/prometheus";
const std::string kPromtool = "/usr/bin/promtool";
constexpr const char* kOpenMetricsAccept =
    "application/openmetrics-text;version=1.0.0,text/plain;version=0.0.4;q=0.5";

int connect_to(int port, int timeout_seconds = 10) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{timeout_seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string request_text(const std::string& target, const std::string& accept,
                         const std::string& extra = "") {
  std::string text = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!accept.empty()) text += "Accept: " + accept + "\r\n";
  return text + extra + "\r\n";
}

struct Response {
  int status = 0;
  std::string head;
  std::string body;
};

// Everything the server sends until it closes or `fd`'s receive timeout passes.
std::string read_all(int fd) {
  std::string all;
  char buffer[16384];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, n);
  return all;
}

Response parse_response(const std::string& all) {
  Response response;
  std::size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos || all.size() < 12) return response;
  response.status = std::atoi(all.c_str() + 9);
  response.head = all.substr(0, end);
  response.body = all.substr(end + 4);
  return response;
}

// `request` sent whole over a connection of its own; status 0 when there was no answer.
Response send_request(int port, const std::string& request, int timeout_seconds = 10) {
  int fd = connect_to(port, timeout_seconds);
  if (fd < 0) return {};
  std::string all;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    all = read_all(fd);
  }
  close(fd);
  return parse_response(all);
}

// One GET over a connection of its own; status 0 when there was no answer.
Response http_get(int port, const std::string& target, const std::string& accept = "") {
  return send_request(port, request_text(target, accept));
}

std::string url_encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

// A started exporter and the port it took.
struct Exporter {
  std::unique_ptr<ChildProcess> process;
  int port = 0;
};

// Starts the exporter on a free port (the machine file `machine` if given) and waits for it to
// listen.
Exporter start_exporter(const std::string& machine = "", std::vector<std::string> extra_env = {},
                        std::vector<std::string> extra_args = {}) {
  std::vector<std::string> env = std::move(extra_env);
  // No print scheduler, unless the test names one: the live machine then has no printers, at once.
  bool cups = false;
  for (const std::string& entry : env) cups = cups || entry.starts_with("CUPS_SERVER=");
  if (!cups) env.push_back("CUPS_SERVER=" + (temp_dir() / "no-cups.sock").string());
  if (!machine.empty()) env.push_back("PROBIX_MACHINE=" + machine);
  std::vector<std::string> args{"--listen", "127.0.0.1:0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  Exporter exporter;
  exporter.process = std::make_unique<ChildProcess>(kExporter, args, env);
  const std::string marker = "://127.0.0.1:";
  for (auto deadline = Clock::now() + 30s; Clock::now() < deadline;
       std::this_thread::sleep_for(20ms)) {
    std::string err = exporter.process->err();
    std::size_t at = err.find(marker);
    if (at != std::string::npos && err.find('\n', at) != std::string::npos) {
      exporter.port = std::atoi(err.c_str() + at + marker.size());
      break;
    }
    if (!exporter.process->running()) break;
  }
  return exporter;
}

// A field of /proc/PID/status in bytes: VmRSS (resident now) or VmHWM (resident at most).
std::uint64_t status_bytes(pid_t pid, const std::string& field = "VmRSS:") {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  }
  return 0;
}

std::uint64_t rss_bytes(pid_t pid) {
  return status_bytes(pid);
}

// Whether `pid` has ended, without reaping it (ChildProcess::finish() gets its status).
bool ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Seconds from `signal` to the end of the process, or more than `patience` when it lives on.
double seconds_to_exit(ChildProcess& process, int signal, std::chrono::seconds patience = 10s) {
  const auto start = Clock::now();
  kill(process.pid(), signal);
  while (!ended(process.pid()) && Clock::now() - start < patience) {
    std::this_thread::sleep_for(20ms);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A scrape with the scraper's timeout header, and how long its answer took.
struct TimedScrape {
  Response response;
  double seconds = 0;
};

TimedScrape timed_scrape(int port, double timeout_seconds) {
  const auto start = Clock::now();
  char header[80];
  std::snprintf(header, sizeof header, "X-Prometheus-Scrape-Timeout-Seconds: %g\r\n",
                timeout_seconds);
  TimedScrape scrape;
  scrape.response = send_request(port, request_text("/metrics", "", header),
                                 static_cast<int>(timeout_seconds) + 5);
  scrape.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return scrape;
}

// The value of an unlabelled sample of an exposition, or -1 when it has none.
double sample_value(const std::string& exposition, const std::string& name) {
  const std::size_t at = exposition.find("\n" + name + " ");
  if (at == std::string::npos) return -1;
  return std::strtod(exposition.c_str() + at + name.size() + 2, nullptr);
}

std::uint64_t meminfo_total_bytes() {
  std::ifstream in("/proc/meminfo");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("MemTotal:")) return std::stoull(line.substr(9)) * 1024;
  }
  return 0;
}

// As the exporter reports a count: exact below 4 GiB - 1, else to the kilobyte.
std::uint64_t as_reported(std::uint64_t bytes) {
  return bytes < 0xFFFFFFFFu ? bytes : bytes / 1024 * 1024;
}

class ExporterProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string err;
    ASSERT_EQ(register_module(module_path(), {}, &err), 0) << err;
  }

  // The exporter's LeakSanitizer report at exit makes its status non-zero: a clean stop is 0.
  static void expect_clean_stop(Exporter& exporter) {
    EXPECT_EQ(exporter.process->finish(SIGTERM), 0) << exporter.process->err();
  }

  const std::string machine_ = test_data("machines/fleet-server.json").string();
};

TEST_F(ExporterProcess, CommandLineAndStartFailures) {
  ChildProcess help(kExporter, {"--help"});
  EXPECT_EQ(help.finish(), 0);
  EXPECT_NE(help.out().find("--web.listen-address ADDR:PORT"), std::string::npos);
  EXPECT_NE(help.out().find("127.0.0.1:10117"), std::string::npos);

  // Each refusal is one line naming what is wrong, and exit status 1 before anything is served.
  const auto folder = temp_dir() / "bad-input";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "key.pem")
      << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  std::ofstream(folder / "unknown.yml") << "tls_server_config:\n  colour: red\n";
  std::ofstream(folder / "unreadable.yml")
      << "tls_server_config:\n  cert_file: missing.crt\n  key_file: key.pem\n";
  struct Bad {
    std::vector<std::string> args;
    const char* names;
  };
  const Bad bad[] = {
      {{"--listen", "nowhere"}, "--listen nowhere: expected ADDR:PORT"},
      {{"--web.frobnicate"}, "unknown flag --web.frobnicate"},
      {{"--web.config.file", (folder / "unknown.yml").string()}, "colour is not a setting"},
      {{"--web.config.file", (folder / "unreadable.yml").string()}, "cert_file: cannot read"},
      {{"--web.config.file", (folder / "absent.yml").string()}, "absent.yml: cannot read"},
      {{"--web.listen-address", "192.0.2.1:80"}, "cannot listen on 192.0.2.1:80"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.names);
    ChildProcess refused(kExporter, b.args, {"PROBIX_MACHINE=" + machine_});
    EXPECT_EQ(refused.finish(), 1);
    const std::string err = refused.err();
    EXPECT_NE(err.find(b.names), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.find("listening on"), std::string::npos) << err;
  }

  Exporter first = start_exporter(machine_);
  ASSERT_GT(first.port, 0) << first.process->err();
  ChildProcess second(kExporter, {"--listen", "127.0.0.1:" + std::to_string(first.port)},
                      {"PROBIX_MACHINE=" + machine_});
  EXPECT_EQ(second.finish(), 1);
  EXPECT_NE(second.err().find("cannot listen on 127.0.0.1:" + std::to_string(first.port) +
                              ": the port is already in use"),
            std::string::npos)
      << second.err();
  expect_clean_stop(first);

  // A registry in which the control was never registered.
  ChildProcess unregistered(kExporter, {"--listen", "127.0.0.1:0"},
                            {"PROBIX_REGISTRY=" + (temp_dir() / "empty.db").string()});
  EXPECT_EQ(unregistered.finish(), 1);
  EXPECT_NE(unregistered.err().find("cannot create QXPROBIX.Probix"), std::string::npos)
      << unregistered.err();
}

TEST_F(ExporterProcess, ExpositionPassesPromtoolInBothFormats) {
  for (const std::string& machine : {std::string(), machine_}) {
    SCOPED_TRACE(machine.empty() ? "live" : machine);
    Exporter exporter = start_exporter(machine);
    ASSERT_GT(exporter.port, 0) << exporter.process->err();

    Response text = http_get(exporter.port, "/metrics");
    ASSERT_EQ(text.status, 200);
    EXPECT_NE(text.head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
    const auto saved = temp_dir() / "exposition.txt";
    std::ofstream(saved) << text.body;
    ChildProcess promtool(kPromtool, {"check", "metrics"}, {}, saved.string());
    EXPECT_EQ(promtool.finish(), 0) << promtool.out() << promtool.err() << text.body;

    Response open_metrics = http_get(exporter.port, "/metrics", kOpenMetricsAccept);
    ASSERT_EQ(open_metrics.status, 200);
    EXPECT_NE(open_metrics.head.find("Content-Type: application/openmetrics-text; version=1.0.0"),
              std::string::npos);
    EXPECT_TRUE(open_metrics.body.ends_with("\n# EOF\n"));
    EXPECT_NE(open_metrics.body.find("# TYPE probix_drive info\n"), std::string::npos);

    EXPECT_EQ(http_get(exporter.port, "/nowhere").status, 404);
    expect_clean_stop(exporter);
  }
}

std::string plain_jobs(const std::vector<std::pair<std::string, int>>& jobs) {
  std::string text;
  for (const auto& [job, port] : jobs) {
    text += "  - job_name: " + job +
            "\n    static_configs:\n      - targets: ['127.0.0.1:" + std::to_string(port) + "']\n";
  }
  return text;
}

class PrometheusServer {
 public:
  explicit PrometheusServer(const std::vector<std::pair<std::string, int>>& jobs)
      : PrometheusServer(plain_jobs(jobs)) {}

  // `scrape_configs`: the list under scrape_configs, as YAML.
  explicit PrometheusServer(const std::string& scrape_configs) {
    const auto folder = temp_dir() / ("prometheus" + std::to_string(++instances_));
    std::filesystem::create_directories(folder / "data");
    std::ofstream config(folder / "prometheus.yml");
    config << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n"
           << scrape_configs;
    config.close();
    port_ = free_port();
    process_ = std::make_unique<ChildProcess>(
        kPrometheus,
        std::vector<std::string>{"--config.file=" + (folder / "prometheus.yml").string(),
                                 "--storage.tsdb.path=" + (folder / "data").string(),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                 "--log.level=warn"});
  }

  // The value of the one series `query` selects, once it equals `expected` or `patience` has
  // passed: the last value seen, if any. A slow first scrape may fail its 1 s limit, so early
  // answers are not final.
  std::optional<double> value(const std::string& query, double expected,
                              std::chrono::seconds patience = 20s) {
    std::optional<double> last;
    for (auto deadline = Clock::now() + patience; Clock::now() < deadline;
         std::this_thread::sleep_for(200ms)) {
      Response response = http_get(port_, "/api/v1/query?query=" + url_encoded(query));
      if (response.status != 200) continue;
      auto json = nlohmann::json::parse(response.body, nullptr, false);
      if (json.is_discarded() || json["status"] != "success") continue;
      const auto& result = json["data"]["result"];
      if (result.size() != 1) continue;
      last = std::stod(result[0]["value"][1].get<std::string>());
      if (*last == expected) break;
    }
    return last;
  }

  std::string log() const { return process_->err(); }

  // The last scrape error of `job`'s target, once it contains `expected` or `patience` has passed.
  std::string last_error(const std::string& job, const std::string& expected,
                         std::chrono::seconds patience = 20s) {
    std::string last;
    for (auto deadline = Clock::now() + patience; Clock::now() < deadline;
         std::this_thread::sleep_for(200ms)) {
      Response response = http_get(port_, "/api/v1/targets");
      auto json = nlohmann::json::parse(response.body, nullptr, false);
      if (json.is_discarded() || json["status"] != "success") continue;
      for (const auto& target : json["data"]["activeTargets"]) {
        if (target["labels"]["job"] == job) last = target["lastError"].get<std::string>();
      }
      if (last.find(expected) != std::string::npos) break;
    }
    return last;
  }

 private:
  static inline int instances_ = 0;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

TEST_F(ExporterProcess, PrometheusScrapesLiveAndSimulatedMachines) {
  Exporter live = start_exporter();
  Exporter simulated = start_exporter(machine_);
  ASSERT_GT(live.port, 0) << live.process->err();
  ASSERT_GT(simulated.port, 0) << simulated.process->err();
  // The live exporter's first scrape builds the hardware tree: done here, before Prometheus'
  // 1 s limit applies.
  EXPECT_EQ(http_get(live.port, "/metrics").status, 200);
  PrometheusServer prometheus({{"live", live.port}, {"simulated", simulated.port}});

  EXPECT_EQ(prometheus.value("up{job=\"live\"}", 1), 1.0) << prometheus.log();
  EXPECT_EQ(prometheus.value("up{job=\"simulated\"}", 1), 1.0) << prometheus.log();

  const std::uint64_t memory = as_reported(meminfo_total_bytes());
  EXPECT_EQ(prometheus.value("probix_memory_total_bytes{job=\"live\"}", memory), memory);

  struct statvfs stat {};
  ASSERT_EQ(statvfs("/", &stat), 0);
  const std::uint64_t root = as_reported(std::uint64_t{stat.f_blocks} * stat.f_frsize);
  EXPECT_EQ(prometheus.value("probix_drive_size_bytes{job=\"live\",drive=\"C:\"}", root), root);

  struct Exact {
    const char* query;
    double value;
  };
  const Exact exact[] = {
      {"probix_memory_total_bytes{job=\"simulated\"}", 6442456064},
      {"probix_drive_size_bytes{job=\"simulated\",drive=\"D:\"}", 3298534883328},
      {"probix_drive_free_bytes{job=\"simulated\",drive=\"E:\"}", 4398046478336},
      {"probix_battery_remaining_seconds{job=\"simulated\"}", 1260},
      {"probix_cpu_usage_ratio{job=\"simulated\"}", 0.37},
      {"probix_printer_info{job=\"simulated\",name=\"Lab \\\"Color\\\" printer\"}", 1},
      {"probix_drive_info{job=\"simulated\",drive=\"D:\",label=\"DATA\",serial=\"ABCD-EF01\"}", 1},
      {"count(probix_device_info{job=\"simulated\",class=\"CDROM\"})", 2},
      // Counts that do not fit are absent, not wrong.
      {"absent(probix_drive_size_bytes{job=\"simulated\",drive=\"E:\"})", 1},
      {"absent(probix_commit_limit_bytes{job=\"simulated\"})", 1},
  };
  for (const Exact& e : exact) {
    SCOPED_TRACE(e.query);
    EXPECT_EQ(prometheus.value(e.query, e.value, 5s), e.value);
  }
  expect_clean_stop(live);
  expect_clean_stop(simulated);
}

TEST_F(ExporterProcess, ServesOverlappingAbandonedAndRepeatedScrapes) {
  // A small allocator quarantine, so that the resident size follows what the exporter keeps.
  Exporter exporter = start_exporter("", {"ASAN_OPTIONS=detect_odr_violation=0:quarantine_size_mb="
                                          "1:thread_local_quarantine_size_kb=64"});
  ASSERT_GT(exporter.port, 0) << exporter.process->err();

  // The first scrape builds the device inventory and takes longest: the others overlap it.
  std::atomic<int> complete{0};
  std::vector<std::thread> scrapers;
  for (int i = 0; i < 6; ++i) {
    scrapers.emplace_back([&, i] {
      Response response = http_get(exporter.port, "/metrics", i % 2 ? kOpenMetricsAccept : "");
      if (response.status == 200 &&
          response.body.find("probix_scrape_failed_reads 0\n") != std::string::npos) {
        ++complete;
      }
    });
  }
  for (std::thread& scraper : scrapers) scraper.join();
  EXPECT_EQ(complete.load(), 6);

  // Clients that hang up before and during the answer, with a close or with a reset; the answer
  // then meets a closed connection.
  for (int round = 0; round < 5; ++round) {
    for (int bytes_read : {0, 100, 2000}) {
      for (bool reset : {false, true}) {
        int fd = connect_to(exporter.port);
        ASSERT_GE(fd, 0);
        int small = 1024;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        std::string request = request_text("/metrics", "");
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string got;
        char buffer[256];
        while (static_cast<int>(got.size()) < bytes_read) {
          ssize_t n = recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          got.append(buffer, n);
        }
        if (reset) {
          linger no_linger{1, 0};
          setsockopt(fd, SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger);
        }
        close(fd);
      }
    }
  }
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(exporter.process->running()) << exporter.process->err();

  // A thousand scrapes in a row: every one answered, the resident size flat after warm-up.
  std::uint64_t warm = 0;
  int answered = 0;
  for (int i = 0; i < 1000; ++i) {
    if (http_get(exporter.port, "/metrics").status == 200) ++answered;
    if (i == 299) warm = rss_bytes(exporter.process->pid());
  }
  const std::uint64_t after = rss_bytes(exporter.process->pid());
  EXPECT_EQ(answered, 1000);
  EXPECT_LT(after, warm + 4 * 1024 * 1024)
      << "resident " << warm << " after 300 scrapes, " << after << " after 1000";
  std::printf("exporter resident size: %llu KiB after 300 scrapes, %llu KiB after 1000\n",
              static_cast<unsigned long long>(warm / 1024),
              static_cast<unsigned long long>(after / 1024));
  expect_clean_stop(exporter);
}

// A connection that sends `head`, then `filler` up to `total` bytes, until the server stops
// taking them; what the server answered. Sends and reads give up after 2 s.
struct Flood {
  std::size_t sent = 0;
  std::string received;
};

Flood flood(int port, const std::string& head, char filler, std::size_t total) {
  Flood result;
  int fd = connect_to(port, 2);
  if (fd < 0) return result;
  std::string chunk(64 * 1024, filler);
  ssize_t n = send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  while (n > 0 && result.sent < total) {
    result.sent += static_cast<std::size_t>(n);
    n = send(fd, chunk.data(), std::min(chunk.size(), total - result.sent), MSG_NOSIGNAL);
  }
  result.received = read_all(fd);
  close(fd);
  return result;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

constexpr std::size_t kMiB = 1024 * 1024;

// Each hostile client of the kind a network brings: what it gets, and, while it is still
// connected, a normal scrape answered within its deadline; the exporter's peak resident size
// stays bounded over them all.
TEST_F(ExporterProcess, HostileClientsGetNothingAndCostLittle) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &files);
  Exporter exporter = start_exporter(machine_, {"ASAN_OPTIONS=detect_odr_violation=0:"
                                                "quarantine_size_mb=1:"
                                                "thread_local_quarantine_size_kb=64"});
  ASSERT_GT(exporter.port, 0) << exporter.process->err();
  const int port = exporter.port;
  ASSERT_EQ(http_get(port, "/metrics").status, 200);
  const std::uint64_t baseline = rss_bytes(exporter.process->pid());

  struct Hostile {
    const char* what;
    // Does it, leaving open the connections it returns; failures are the test's.
    std::function<std::vector<int>()> act;
  };
  const Hostile rows[] = {
      {"a POST with a 1 MiB gzip body: 405 before the body is sent",
       [&] {
         int fd = connect_to(port, 5);
         std::string head =
             "POST /metrics HTTP/1.1\r\nHost: a\r\nContent-Encoding: gzip\r\n"
             "Content-Length: 1048576\r\n\r\n";
         send(fd, head.data(), head.size(), MSG_NOSIGNAL);
         Response response = parse_response(read_all(fd));
         EXPECT_EQ(response.status, 405);
         EXPECT_NE(response.head.find("Allow: GET, HEAD"), std::string::npos) << response.head;
         std::string body(kMiB, '\x1f');
         send(fd, body.data(), body.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
         return std::vector<int>{fd};
       }},
      {"a 512 MiB header line: refused once the head passes the limit",
       [&] {
         Flood result =
             flood(port, "GET /metrics HTTP/1.1\r\nHost: a\r\nX-Long: ", 'a', 512 * kMiB);
         EXPECT_LT(result.sent, 64 * kMiB);
         EXPECT_EQ(result.received.find(" 200 "), std::string::npos);
         return std::vector<int>{};
       }},
      {"100,000 header lines: refused once the head passes the limit",
       [&] {
         std::string head = "GET /metrics HTTP/1.1\r\nHost: a\r\n";
         for (int i = 0; i < 100000; ++i) head += "X-Line: 1\r\n";
         Flood result = flood(port, head + "\r\n", ' ', 0);
         EXPECT_EQ(result.received.find(" 200 "), std::string::npos) << result.received;
         return std::vector<int>{};
       }},
      {"a 512 MiB POST body: 405, and the body is never read",
       [&] {
         Flood result =
             flood(port, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 536870912\r\n\r\n", 'b',
                   512 * kMiB);
         EXPECT_LT(result.sent, 64 * kMiB);
         EXPECT_EQ(result.received.find(" 200 "), std::string::npos);
         return std::vector<int>{};
       }},
      {"2,000 idle connections: the oldest give way",
       [&] {
         std::vector<int> held;
         for (int i = 0; i < 2000; ++i) {
           int fd = connect_to(port, 2);
           if (fd >= 0) held.push_back(fd);
         }
         // Connections still in the listen queue would be taken after the scrape's, and each
         // takes the place of the longest waiting: let the exporter take them all first.
         std::this_thread::sleep_for(1s);
         return held;
       }},
      {"a GET whose body holds a second request at byte 4096: one answer, 400",
       [&] {
         std::string request = "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 4133\r\n\r\n" +
                               std::string(4096, 'x') + "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n";
         int fd = connect_to(port, 3);
         send(fd, request.data(), request.size(), MSG_NOSIGNAL);
         std::string received = read_all(fd);
         close(fd);
         EXPECT_EQ(count_of(received, "HTTP/1.1 "), 1u) << received;
         EXPECT_TRUE(received.starts_with("HTTP/1.1 400")) << received;
         return std::vector<int>{};
       }},
  };
  for (const Hostile& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<int> held = row.act();
    TimedScrape scrape = timed_scrape(port, 3);
    EXPECT_EQ(scrape.response.status, 200);
    EXPECT_LT(scrape.seconds, 3.0);
    EXPECT_NE(scrape.response.body.find("probix_memory_total_bytes 6442456064\n"),
              std::string::npos);
    for (int fd : held) close(fd);
  }
  // The peak over every row, against the size after one scrape: a bound of 32 MiB, where the
  // same clients once took a gigabyte.
  const std::uint64_t peak = status_bytes(exporter.process->pid(), "VmHWM:");
  EXPECT_LT(peak, baseline + 32 * kMiB) << "baseline " << baseline << ", peak " << peak;
  std::printf("exporter resident size: %llu KiB after one scrape, peak %llu KiB\n",
              static_cast<unsigned long long>(baseline / 1024),
              static_cast<unsigned long long>(peak / 1024));
  expect_clean_stop(exporter);
}

TEST_F(ExporterProcess, AnswersPipelinedRequestsAndRefusesWhatItDoesNotServe) {
  Exporter exporter = start_exporter(machine_);
  ASSERT_GT(exporter.port, 0) << exporter.process->err();
  const int port = exporter.port;

  // Three requests in one write, answered in order on the one connection.
  const std::string keep = "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string index = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string last = "HEAD /metrics HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  int fd = connect_to(port, 5);
  std::string all = keep + index + last;
  ASSERT_EQ(send(fd, all.data(), all.size(), MSG_NOSIGNAL), static_cast<ssize_t>(all.size()));
  std::string received = read_all(fd);
  close(fd);
  EXPECT_EQ(count_of(received, "HTTP/1.1 200 OK\r\n"), 3u) << received;
  std::size_t metrics = received.find("probix_scrape_failed_reads 0\n");
  std::size_t page = received.find("<a href=\"/metrics\">");
  EXPECT_NE(metrics, std::string::npos);
  EXPECT_LT(metrics, page);
  EXPECT_EQ(count_of(received, "probix_scrape_failed_reads 0\n"), 1u) << "HEAD has no body";

  struct Refusal {
    const char* what;
    std::string request;
    int status;
  };
  std::string many = "GET /metrics HTTP/1.1\r\nHost: a\r\n";
  for (int i = 0; i < 101; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  const Refusal refusals[] = {
      {"PUT", "PUT /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", 405},
      {"a 9 KiB header", request_text("/metrics", "", "X-Big: " + std::string(9216, 'a') + "\r\n"),
       431},
      {"101 header lines", many + "\r\n", 431},
      {"a GET with a chunked body", request_text("/", "", "Transfer-Encoding: chunked\r\n"), 400},
      {"an unknown path", request_text("/debug", ""), 404},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(send_request(port, r.request, 5).status, r.status);
  }
  expect_clean_stop(exporter);
}

TEST_F(ExporterProcess, CutsSlowClientsAtTheRequestDeadline) {
  Exporter exporter = start_exporter(machine_);
  ASSERT_GT(exporter.port, 0) << exporter.process->err();
  // Eight connections that each send a byte of their head every 3 s, as long as they may.
  std::vector<int> slow;
  for (int i = 0; i < 8; ++i) {
    int fd = connect_to(exporter.port, 1);
    ASSERT_GE(fd, 0);
    send(fd, "GET /metrics HTTP/1.1\r\n", 23, MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::atomic<int> cut{0};
  std::thread trickle([&] {
    std::vector<bool> open(slow.size(), true);
    const auto start = Clock::now();
    while (!done && Clock::now() - start < 20s) {
      for (std::size_t i = 0; i < slow.size(); ++i) {
        if (!open[i]) continue;
        char byte;
        ssize_t got = recv(slow[i], &byte, 1, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN) || send(slow[i], "X", 1, MSG_NOSIGNAL) < 0) {
          open[i] = false;
          ++cut;
        }
      }
      for (int i = 0; i < 30 && !done && cut < 8; ++i) std::this_thread::sleep_for(100ms);
      if (cut == 8) break;
    }
  });
  TimedScrape scrape = timed_scrape(exporter.port, 3);
  EXPECT_EQ(scrape.response.status, 200);
  EXPECT_LT(scrape.seconds, 3.0);
  const auto start = Clock::now();
  while (cut < 8 && Clock::now() - start < 16s) std::this_thread::sleep_for(100ms);
  done = true;
  trickle.join();
  // 10 s from the connection to the end of its head, and a 3 s step of the trickle.
  EXPECT_EQ(cut.load(), 8);
  for (int fd : slow) close(fd);
  expect_clean_stop(exporter);
}

// The live machine with a print scheduler that accepts and never answers: the platform gives up
// on the listing at its own deadline, shorter than the scrape's, so each scrape answers by its
// deadline with every other part and counts the listing as a failed read; a scrape whose client
// hung up is dropped; connections past the cap get 503; and SIGTERM still ends the exporter at
// once.
TEST_F(ExporterProcess, MeetsTheScrapeDeadlineWithASilentPrintScheduler) {
  LoopbackListener scheduler(64);  // a scheduler that takes connections and never answers
  Exporter exporter =
      start_exporter("", {"CUPS_SERVER=127.0.0.1:" + std::to_string(scheduler.port())},
                     {"--web.max-requests", "2", "--web.max-connections", "2"});
  ASSERT_GT(exporter.port, 0) << exporter.process->err();
  const int port = exporter.port;

  TimedScrape first;
  std::thread waiting([&] { first = timed_scrape(port, 4); });
  std::this_thread::sleep_for(300ms);
  // Hangs up at once: its place in the queue is given back.
  {
    int fd = connect_to(port, 2);
    std::string request = request_text("/metrics", "");
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    close(fd);
  }
  std::this_thread::sleep_for(300ms);
  TimedScrape second;
  std::thread joining([&] { second = timed_scrape(port, 3); });
  std::this_thread::sleep_for(300ms);
  // Both places are busy with scrapes: a third connection gets 503 at once.
  TimedScrape third = timed_scrape(port, 3);
  EXPECT_EQ(third.response.status, 503);
  EXPECT_LT(third.seconds, 2.0);
  waiting.join();
  joining.join();

  for (const TimedScrape* scrape : {&first, &second}) {
    EXPECT_EQ(scrape->response.status, 200);
    EXPECT_NE(scrape->response.body.find("probix_memory_total_bytes "), std::string::npos);
    EXPECT_NE(scrape->response.body.find("probix_scrape_timed_out{part=\"printers\"} 0\n"),
              std::string::npos)
        << scrape->response.body;
    EXPECT_GE(sample_value(scrape->response.body, "probix_scrape_failed_reads"), 1.0)
        << scrape->response.body;
    EXPECT_EQ(scrape->response.body.find("probix_printer_info"), std::string::npos);
  }
  EXPECT_LT(first.seconds, 4.0);
  EXPECT_LT(second.seconds, 3.0);

  // The control's thread is still held by the scheduler.
  EXPECT_LT(seconds_to_exit(*exporter.process, SIGTERM), 5.0) << exporter.process->err();
  exporter.process->finish();
}

TEST_F(ExporterProcess, EndsWithinFiveSecondsAndFailsLoudly) {
  // SIGTERM with a client half way through its head and another that reads nothing.
  Exporter exporter = start_exporter(machine_);
  ASSERT_GT(exporter.port, 0) << exporter.process->err();
  int slow = connect_to(exporter.port, 1);
  send(slow, "GET /metr", 9, MSG_NOSIGNAL);
  int reader = connect_to(exporter.port, 1);
  int small = 1024;
  setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string pipelined;
  for (int i = 0; i < 50; ++i) pipelined += "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n";
  send(reader, pipelined.data(), pipelined.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(seconds_to_exit(*exporter.process, SIGTERM), 5.0);
  EXPECT_EQ(exporter.process->finish(), 0) << exporter.process->err();
  close(slow);
  close(reader);

  // The listening socket fails under the exporter (shut down through a copy taken with
  // pidfd_getfd): it says so and ends with status 1, for a service manager to restart it.
  Exporter failing = start_exporter(machine_);
  ASSERT_GT(failing.port, 0) << failing.process->err();
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, failing.process->pid(), 0));
  ASSERT_GE(pidfd, 0) << std::strerror(errno);
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(failing.process->pid()) + "/fd")) {
    int target = std::atoi(entry.path().filename().c_str());
    int copy = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, target, 0));
    if (copy < 0) continue;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int listening = 0;
    socklen_t size = sizeof listening;
    if (getsockname(copy, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == failing.port &&
        getsockopt(copy, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening) {
      shutdown(copy, SHUT_RDWR);
      found = true;
    }
    close(copy);
  }
  close(pidfd);
  ASSERT_TRUE(found);
  EXPECT_LT(seconds_to_exit(*failing.process, 0), 5.0);
  EXPECT_EQ(failing.process->finish(), 1);
  EXPECT_NE(failing.process->err().find("probix-exporter: accepting connections failed"),
            std::string::npos)
      << failing.process->err();
}

// Files for TLS made here with openssl: a CA, a server certificate for 127.0.0.1 and a client
// certificate, all signed by the CA.
void make_certificates(const std::filesystem::path& folder) {
  auto run = [&](std::vector<std::string> args) {
    ChildProcess openssl("/usr/bin/openssl", args);
    ASSERT_EQ(openssl.finish(), 0) << openssl.err();
  };
  auto path = [&](const char* name) { return (folder / name).string(); };
  std::ofstream(folder / "server.ext") << "subjectAltName=IP:127.0.0.1\n";
  std::ofstream(folder / "client.ext")
      << "extendedKeyUsage=clientAuth\nsubjectAltName=DNS:scraper.example\n";
  run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", path("ca.key"), "-out", path("ca.crt"), "-days", "2", "-subj", "/CN=test CA"});
  for (const char* who : {"server", "client"}) {
    const std::string name = who;
    run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         path((name + ".key").c_str()), "-out", path((name + ".csr").c_str()), "-subj",
         "/CN=" + name});
    run({"x509", "-req", "-in", path((name + ".csr").c_str()), "-CA", path("ca.crt"), "-CAkey",
         path("ca.key"), "-CAcreateserial", "-days", "2", "-out", path((name + ".crt").c_str()),
         "-extfile", path((name + ".ext").c_str())});
  }
}

std::string bcrypt(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt);
  crypt_data data{};
  return crypt_rn(password.c_str(), salt, &data, sizeof data);
}

void write_web_config(const std::filesystem::path& file, const std::string& password) {
  std::ofstream(file) << "tls_server_config:\n"
                         "  cert_file: server.crt\n"
                         "  key_file: server.key\n"
                         "  client_auth_type: RequireAndVerifyClientCert\n"
                         "  client_ca_file: ca.crt\n"
                         "  min_version: TLS12\n"
                         "basic_auth_users:\n"
                         "  prometheus: "
                      << bcrypt(password) << "\n";
}

TEST_F(ExporterProcess, PrometheusScrapesOverTlsWithBasicAuthAndAClientCertificate) {
  const auto folder = temp_dir() / "tls";
  std::filesystem::create_directories(folder);
  make_certificates(folder);
  const auto web_config = folder / "web.yml";
  write_web_config(web_config, "right horse");

  Exporter exporter = start_exporter(machine_, {}, {"--web.config.file", web_config.string()});
  ASSERT_GT(exporter.port, 0) << exporter.process->err();
  EXPECT_NE(exporter.process->err().find("listening on https://"), std::string::npos);
  const std::string target = "127.0.0.1:" + std::to_string(exporter.port);

  // Plain HTTP on the TLS port gets no metrics.
  Response plain = http_get(exporter.port, "/metrics");
  EXPECT_EQ(plain.body.find("probix_"), std::string::npos);

  auto job = [&](const std::string& name, const std::string& password, bool certificate) {
    std::string text =
        "  - job_name: " + name +
        "\n    scheme: https\n    tls_config:\n      ca_file: " + (folder / "ca.crt").string() +
        "\n";
    if (certificate) {
      text += "      cert_file: " + (folder / "client.crt").string() +
              "\n      key_file: " + (folder / "client.key").string() + "\n";
    }
    return text + "    basic_auth:\n      username: prometheus\n      password: '" + password +
           "'\n    static_configs:\n      - targets: ['" + target + "']\n";
  };
  PrometheusServer prometheus(job("right", "right horse", true) +
                              job("wrong", "wrong horse", true) +
                              job("anonymous", "right horse", false));
  EXPECT_EQ(prometheus.value("up{job=\"right\"}", 1), 1.0) << prometheus.log();
  EXPECT_EQ(prometheus.value("probix_memory_total_bytes{job=\"right\"}", 6442456064), 6442456064);
  EXPECT_NE(prometheus.last_error("wrong", "401").find("401"), std::string::npos);
  // Refused at the handshake, not with an HTTP status.
  const std::string refused = prometheus.last_error("anonymous", "tls");
  EXPECT_NE(refused.find("tls"), std::string::npos) << refused;

  // A file that cannot be used is refused on SIGHUP, and the settings before it stay.
  std::ofstream(web_config) << "tls_server_config:\n  cert_file: server.crt\n";
  kill(exporter.process->pid(), SIGHUP);
  for (auto deadline = Clock::now() + 5s; Clock::now() < deadline;
       std::this_thread::sleep_for(50ms)) {
    if (exporter.process->err().find("stays") != std::string::npos) break;
  }
  EXPECT_NE(exporter.process->err().find("key_file"), std::string::npos) << exporter.process->err();
  EXPECT_EQ(prometheus.value("up{job=\"right\"}", 1, 3s), 1.0);
  // A new password takes effect with no signal, on the next request of the same connection;
  // no password or hash is ever written out.
  write_web_config(web_config, "wrong horse");
  EXPECT_EQ(prometheus.value("up{job=\"wrong\"}", 1), 1.0) << exporter.process->err();
  EXPECT_EQ(prometheus.value("up{job=\"right\"}", 0), 0.0);
  EXPECT_EQ(exporter.process->err().find("horse"), std::string::npos);
  EXPECT_EQ(exporter.process->err().find("$2b$"), std::string::npos);
  expect_clean_stop(exporter);
}

// Beside make_certificates(): a client certificate from another CA and an expired one from the
// right CA.
void make_bad_client_certificates(const std::filesystem::path& folder) {
  auto run = [&](std::vector<std::string> args) {
    ChildProcess openssl("/usr/bin/openssl", args);
    ASSERT_EQ(openssl.finish(), 0) << openssl.err();
  };
  auto path = [&](const std::string& name) { return (folder / name).string(); };
  const std::vector<std::string> new_key = {"-newkey", "ec", "-pkeyopt",
                                            "ec_paramgen_curve:prime256v1", "-nodes"};
  auto request = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 1, new_key.begin(), new_key.end());
    run(args);
  };
  request({"req", "-x509", "-keyout", path("other-ca.key"), "-out", path("other-ca.crt"), "-days",
           "2", "-subj", "/CN=other CA"});
  request({"req", "-keyout", path("stranger.key"), "-out", path("stranger.csr"), "-subj",
           "/CN=stranger"});
  run({"x509", "-req", "-in", path("stranger.csr"), "-CA", path("other-ca.crt"), "-CAkey",
       path("other-ca.key"), "-CAcreateserial", "-days", "2", "-out", path("stranger.crt"),
       "-extfile", path("client.ext")});
  // `openssl ca` is the tool that signs with dates in the past.
  std::filesystem::create_directories(folder / "ca-db");
  std::ofstream(folder / "ca-db" / "index.txt");
  std::ofstream(folder / "ca-db" / "serial") << "01\n";
  std::ofstream(folder / "ca.cnf")
      << "[ca]\ndefault_ca=c\n[c]\ndatabase=" << path("ca-db/index.txt")
      << "\nnew_certs_dir=" << path("ca-db") << "\nserial=" << path("ca-db/serial")
      << "\ndefault_md=sha256\npolicy=p\n[p]\ncommonName=supplied\n";
  request(
      {"req", "-keyout", path("expired.key"), "-out", path("expired.csr"), "-subj", "/CN=expired"});
  run({"ca", "-batch", "-config", path("ca.cnf"), "-cert", path("ca.crt"), "-keyfile",
       path("ca.key"), "-in", path("expired.csr"), "-out", path("expired.crt"), "-startdate",
       "20200101000000Z", "-enddate", "20200102000000Z"});
}

// What curl gets from `url`: the HTTP status, or "refused" when there was no answer (a TLS
// handshake refused).
std::string curl_verdict(const std::string& url, const std::filesystem::path& folder,
                         const std::string& certificate, const std::string& password) {
  std::vector<std::string> args = {"-s", "-o",           "/dev/null",
                                   "-w", "%{http_code}", "-m",
                                   "10", "--cacert",     (folder / "ca.crt").string()};
  if (!certificate.empty()) {
    args.insert(args.end(), {"--cert", (folder / (certificate + ".crt")).string(), "--key",
                             (folder / (certificate + ".key")).string()});
  }
  if (!password.empty()) args.insert(args.end(), {"-u", "prometheus:" + password});
  args.push_back(url);
  ChildProcess curl("/usr/bin/curl", args);
  curl.finish();
  const std::string code = curl.out();
  return code.empty() || code == "000" ? "refused" : code;
}

// Debian's node_exporter with `web_config` on a free loopback port: its port once it listens, 0
// when it refused to start.
struct NodeExporter {
  std::unique_ptr<ChildProcess> process;
  int port = 0;
};

NodeExporter start_node_exporter(const std::filesystem::path& web_config) {
  NodeExporter peer;
  const int port = free_port();
  peer.process = std::make_unique<ChildProcess>(
      "/usr/bin/prometheus-node-exporter",
      std::vector<std::string>{"--web.listen-address=127.0.0.1:" + std::to_string(port),
                               "--web.config.file=" + web_config.string(),
                               "--collector.disable-defaults", "--log.level=error"});
  for (auto deadline = Clock::now() + 20s; Clock::now() < deadline && peer.process->running();
       std::this_thread::sleep_for(20ms)) {
    int fd = connect_to(port, 1);
    if (fd >= 0) {
      close(fd);
      // It listens before it checks its web configuration, then ends if that fails.
      std::this_thread::sleep_for(500ms);
      if (peer.process->running()) peer.port = port;
      break;
    }
  }
  return peer;
}

TEST_F(ExporterProcess, WebConfigsMeanWhatTheyMeanToNodeExporter) {
  const auto folder = temp_dir() / "oracle";
  std::filesystem::create_directories(folder);
  make_certificates(folder);
  make_bad_client_certificates(folder);
  const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
  const std::string users = "basic_auth_users:\n  prometheus: " + bcrypt("right horse") + "\n";
  auto client_auth = [&](const std::string& type) {
    return tls + "  client_auth_type: " + type + "\n  client_ca_file: ca.crt\n" + users;
  };
  struct Case {
    const char* name;
    std::string yaml;
    bool starts;
  };
  const Case cases[] = {
      {"users over plain HTTP", users, true},
      {"TLS without client certificates", tls + users, true},
      {"RequireAndVerifyClientCert", client_auth("RequireAndVerifyClientCert"), true},
      {"VerifyClientCertIfGiven", client_auth("VerifyClientCertIfGiven"), true},
      {"RequireAnyClientCert", client_auth("RequireAnyClientCert"), true},
      {"RequestClientCert", client_auth("RequestClientCert"), true},
      {"versions, suites and curves",
       tls +
           "  min_version: TLS12\n  max_version: TLS12\n  cipher_suites:\n"
           "    - TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256\n  curve_preferences: [CurveP256]\n"
           "  prefer_server_cipher_suites: false\n" +
           users,
       true},
      {"http_server_config",
       tls + "http_server_config:\n  http2: false\n  headers:\n    X-Frame-Options: deny\n" + users,
       true},
      {"an unknown key", "colour: red\n", false},
      {"an unknown key under tls_server_config", tls + "  colour: red\n", false},
      {"an unknown key under http_server_config", "http_server_config:\n  colour: red\n", false},
      {"no cert_file", "tls_server_config:\n  key_file: server.key\n", false},
      {"an unreadable certificate",
       "tls_server_config:\n  cert_file: missing.crt\n  key_file: server.key\n", false},
      {"an unknown client_auth_type", tls + "  client_auth_type: Sometimes\n", false},
      {"a client CA without a client_auth_type", tls + "  client_ca_file: ca.crt\n", false},
      {"an unknown cipher suite", tls + "  cipher_suites: [TLS_NULL]\n", false},
      {"an unknown version", tls + "  min_version: TLS14\n", false},
      {"a hash that is not bcrypt", "basic_auth_users:\n  prometheus: horse\n", false},
  };
  struct Client {
    const char* certificate;
    const char* password;
  };
  const Client clients[] = {{"", ""},
                            {"", "right horse"},
                            {"client", "right horse"},
                            {"client", "wrong horse"},
                            {"stranger", "right horse"},
                            {"expired", "right horse"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto web_config = folder / "web.yml";
    std::ofstream(web_config) << c.yaml;
    NodeExporter peer = start_node_exporter(web_config);
    Exporter ours = start_exporter(machine_, {}, {"--web.config.file", web_config.string()});
    ASSERT_EQ(peer.port > 0, c.starts) << peer.process->err();
    ASSERT_EQ(ours.port > 0, c.starts) << ours.process->err();
    if (!c.starts) {
      const std::string err = ours.process->err();
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      continue;
    }
    const std::string scheme = c.yaml.starts_with("tls_server_config") ? "https" : "http";
    auto url = [&](int port) {
      return scheme + "://127.0.0.1:" + std::to_string(port) + "/metrics";
    };
    for (const Client& client : clients) {
      SCOPED_TRACE(std::string(client.certificate) + " / " + client.password);
      EXPECT_EQ(curl_verdict(url(ours.port), folder, client.certificate, client.password),
                curl_verdict(url(peer.port), folder, client.certificate, client.password));
    }
    if (std::string(c.name) == "RequireAndVerifyClientCert") {
      // Each refusal at the handshake is counted: none, another CA's, an expired one.
      const std::string body = [&] {
        ChildProcess curl(
            "/usr/bin/curl",
            {"-s", "-m", "10", "--cacert", (folder / "ca.crt").string(), "--cert",
             (folder / "client.crt").string(), "--key", (folder / "client.key").string(), "-u",
             "prometheus:right horse", url(ours.port)});
        curl.finish();
        return curl.out();
      }();
      EXPECT_EQ(sample_value(body, "probix_exporter_tls_refusals_total{reason=\"missing\"}"), 2);
      EXPECT_EQ(sample_value(body, "probix_exporter_tls_refusals_total{reason=\"untrusted\"}"), 2);
    }
    if (std::string(c.name) == "http_server_config") {
      ChildProcess curl("/usr/bin/curl",
                        {"-s", "-D", "-", "-o", "/dev/null", "-m", "10", "--cacert",
                         (folder / "ca.crt").string(), url(ours.port)});
      curl.finish();
      EXPECT_NE(curl.out().find("X-Frame-Options: deny"), std::string::npos) << curl.out();
    }
    expect_clean_stop(ours);
  }
}

// Settings node_exporter 1.5 does not have, or where this exporter refuses at start what the
// toolkit would refuse only at each handshake.
TEST_F(ExporterProcess, WebConfigRefusesAtStartWhatCouldNeverServe) {
  const auto folder = temp_dir() / "own";
  std::filesystem::create_directories(folder);
  make_certificates(folder);
  make_bad_client_certificates(folder);
  const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
  struct Case {
    const char* name;
    std::string yaml;
    const char* error;
  };
  const Case cases[] = {
      {"a client CA file that is not PEM",
       tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: server.key\n",
       "client_ca_file holds no usable certificate"},
      {"versions the wrong way round", tls + "  min_version: TLS13\n  max_version: TLS12\n",
       "min_version is above max_version"},
      {"verification without a client CA", tls + "  client_auth_type: RequireAndVerifyClientCert\n",
       "needs client_ca_file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto web_config = folder / "web.yml";
    std::ofstream(web_config) << c.yaml;
    ChildProcess refused(kExporter, {"--web.config.file", web_config.string()},
                         {"PROBIX_MACHINE=" + machine_});
    EXPECT_EQ(refused.finish(), 1);
    EXPECT_NE(refused.err().find(c.error), std::string::npos) << refused.err();
  }

  // client_allowed_sans: a verified certificate must also carry one of the names.
  const auto web_config = folder / "web.yml";
  auto allow = [&](const char* name) {
    std::ofstream(web_config) << tls
                              << "  client_auth_type: RequireAndVerifyClientCert\n"
                                 "  client_ca_file: client-ca.crt\n  client_allowed_sans: ["
                              << name << "]\n";
  };
  std::filesystem::copy_file(folder / "ca.crt", folder / "client-ca.crt");
  allow("scraper.example");
  Exporter exporter = start_exporter(machine_, {}, {"--web.config.file", web_config.string()});
  ASSERT_GT(exporter.port, 0) << exporter.process->err();
  const std::string url = "https://127.0.0.1:" + std::to_string(exporter.port) + "/metrics";
  EXPECT_EQ(curl_verdict(url, folder, "client", ""), "200");
  // Rewritten: the next connection is refused, with no signal.
  allow("other.example");
  EXPECT_EQ(curl_verdict(url, folder, "client", ""), "refused");
  // Broken: the last good file stays, and the log says why.
  std::ofstream(web_config) << tls << "  client_allowed_sans: scraper.example\n";
  EXPECT_EQ(curl_verdict(url, folder, "client", ""), "refused");
  EXPECT_NE(exporter.process->err().find("client_allowed_sans: expected a list; the previous web "
                                         "configuration stays"),
            std::string::npos)
      << exporter.process->err();
  allow("scraper.example");
  EXPECT_EQ(curl_verdict(url, folder, "client", ""), "200");
  // A rotated client CA applies to the next connection: the same file name, other contents.
  std::filesystem::copy_file(folder / "other-ca.crt", folder / "client-ca.crt",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(curl_verdict(url, folder, "client", ""), "refused");
  EXPECT_EQ(curl_verdict(url, folder, "stranger", ""), "200");
  std::filesystem::copy_file(folder / "ca.crt", folder / "client-ca.crt",
                             std::filesystem::copy_options::overwrite_existing);
  ChildProcess curl("/usr/bin/curl", {"-s", "-m", "10", "--cacert", (folder / "ca.crt").string(),
                                      "--cert", (folder / "client.crt").string(), "--key",
                                      (folder / "client.key").string(), url});
  curl.finish();
  EXPECT_EQ(
      sample_value(curl.out(), "probix_exporter_tls_refusals_total{reason=\"name_not_allowed\"}"),
      2)
      << curl.out();
  expect_clean_stop(exporter);
}

TEST_F(ExporterProcess, ListensOnTheSocketsSystemdPasses) {
  const int first = free_port();
  const int second = free_port();
  std::vector<std::string> args = {"-l", "127.0.0.1:" + std::to_string(first), "-l",
                                   "127.0.0.1:" + std::to_string(second)};
  // systemd-socket-activate passes only the variables it is told.
  for (const char* name : {"PROBIX_REGISTRY", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name))
      args.push_back(std::string("-E") + name + "=" + value);
  }
  args.push_back("-EPROBIX_MACHINE=" + machine_);
  args.insert(args.end(), {kExporter, "--web.systemd-socket", "--web.telemetry-path=/probix"});
  ChildProcess activator("/usr/bin/systemd-socket-activate", args);
  // The first connection starts the exporter; it waits in the backlog meanwhile.
  bool listening = false;
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline && !listening;
       std::this_thread::sleep_for(20ms)) {
    int fd = connect_to(first, 1);
    listening = fd >= 0;
    if (fd >= 0) close(fd);
  }
  ASSERT_TRUE(listening) << activator.err();
  for (int port : {second, first}) {
    SCOPED_TRACE(port);
    Response response = http_get(port, "/probix");
    EXPECT_EQ(response.status, 200) << activator.err();
    EXPECT_NE(response.body.find("probix_system_info{computer_name=\"FLEET01\""),
              std::string::npos);
    EXPECT_EQ(http_get(port, "/metrics").status, 404);
  }
  EXPECT_NE(
      activator.err().find("listening on http://127.0.0.1:" + std::to_string(second) + "/probix"),
      std::string::npos)
      << activator.err();
  EXPECT_EQ(activator.finish(SIGTERM), 0) << activator.err();

  // Asked for sockets and given none: one line, status 1.
  ChildProcess alone(kExporter, {"--web.systemd-socket"}, {"PROBIX_MACHINE=" + machine_});
  EXPECT_EQ(alone.finish(), 1);
  EXPECT_NE(alone.err().find("systemd passed no socket"), std::string::npos) << alone.err();
}

TEST_F(ExporterProcess, ListensOnEveryAddressGiven) {
  {
    int probe = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    const bool ipv6 =
        probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
    if (probe >= 0) close(probe);
    if (!ipv6) GTEST_SKIP() << "no IPv6 loopback here";
  }
  // start_exporter() gives --listen 127.0.0.1:0 first; the flag repeats.
  Exporter exporter = start_exporter(machine_, {}, {"--web.listen-address", "[::1]:0"});
  ASSERT_GT(exporter.port, 0) << exporter.process->err();
  std::string err;
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;
       std::this_thread::sleep_for(20ms)) {
    err = exporter.process->err();
    if (err.find("://[::1]:") != std::string::npos) break;
  }
  const std::size_t at = err.find("://[::1]:");
  ASSERT_NE(at, std::string::npos) << err;
  const std::string port = std::to_string(std::atoi(err.c_str() + at + 9));
  EXPECT_EQ(http_get(exporter.port, "/metrics").status, 200);
  ChildProcess curl("/usr/bin/curl", {"-s", "-g", "-o", "/dev/null", "-w", "%{http_code}", "-m",
                                      "10", "http://[::1]:" + port + "/metrics"});
  curl.finish();
  EXPECT_EQ(curl.out(), "200");
  expect_clean_stop(exporter);
}

TEST_F(ExporterProcess, CollectorsTurnOffAndScrapesChooseAmongThem) {
  Exporter exporter =
      start_exporter(machine_, {}, {"--no-collector.printers", "--web.disable-exporter-metrics"});
  ASSERT_GT(exporter.port, 0) << exporter.process->err();
  const Response all = http_get(exporter.port, "/metrics");
  ASSERT_EQ(all.status, 200);
  struct Expectation {
    const char* text;
    bool present;
  };
  for (const Expectation& e : {
           Expectation{"probix_scrape_collector_success{collector=\"devices\"} 1\n", true},
           Expectation{"probix_scrape_collector_duration_seconds{collector=\"memory\"} ", true},
           Expectation{"collector=\"printers\"", false},
           Expectation{"probix_printer_info", false},
           Expectation{"probix_exporter_build_info{version=\"", true},
           Expectation{"probix_exporter_tls_refusals_total", false},
       }) {
    SCOPED_TRACE(e.text);
    EXPECT_EQ(all.body.find(e.text) != std::string::npos, e.present) << all.body;
  }

  struct Query {
    const char* target;
    int status;
    const char* present;
    const char* absent;
  };
  const Query queries[] = {
      {"/metrics?collect[]=memory", 200, "probix_memory_total_bytes 6442456064\n",
       "probix_system_info"},
      {"/metrics?collect%5B%5D=memory&collect[]=drives", 200, "probix_drive_info{",
       "probix_cpu_usage_ratio"},
      {"/metrics?exclude[]=devices", 200, "probix_system_info", "probix_device_info"},
      {"/metrics?collect[]=printers", 400, "printers is turned off", "probix_"},
      {"/metrics?collect[]=cpu", 400, "unknown collector \"cpu\"", "probix_"},
      {"/metrics?collect[]=memory&exclude[]=drives", 400, "cannot be used together", "probix_"},
  };
  for (const Query& q : queries) {
    SCOPED_TRACE(q.target);
    Response response = http_get(exporter.port, q.target);
    EXPECT_EQ(response.status, q.status);
    EXPECT_NE(response.body.find(q.present), std::string::npos) << response.body;
    EXPECT_EQ(response.body.find(q.absent), std::string::npos) << response.body;
  }
  expect_clean_stop(exporter);

  // No collector at all: the exporter's own metrics alone, as node_exporter answers then.
  Exporter bare = start_exporter(machine_, {}, {"--collector.disable-defaults"});
  ASSERT_GT(bare.port, 0) << bare.process->err();
  const Response nothing = http_get(bare.port, "/metrics");
  EXPECT_EQ(nothing.status, 200);
  EXPECT_NE(nothing.body.find("probix_exporter_build_info{"), std::string::npos) << nothing.body;
  EXPECT_EQ(nothing.body.find("probix_system_info"), std::string::npos) << nothing.body;
  expect_clean_stop(bare);
}

}  // namespace
}  // namespace probix::testing
