// probix-exporter as a process: its command line, its exposition checked by promtool, a real
// Prometheus server scraping it on loopback, and scrapes that overlap, hang up early or come a
// thousand in a row. Live facts are compared with /proc/meminfo and statvfs read here.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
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

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{10, 0};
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

std::string request_text(const std::string& target, const std::string& accept) {
  std::string text = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!accept.empty()) text += "Accept: " + accept + "\r\n";
  return text + "\r\n";
}

struct Response {
  int status = 0;
  std::string head;
  std::string body;
};

// One GET over a connection of its own; status 0 when there was no answer.
Response http_get(int port, const std::string& target, const std::string& accept = "") {
  Response response;
  int fd = connect_to(port);
  if (fd < 0) return response;
  std::string request = request_text(target, accept);
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    close(fd);
    return response;
  }
  std::string all;
  char buffer[16384];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, n);
  close(fd);
  std::size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos || all.size() < 12) return response;
  response.status = std::atoi(all.c_str() + 9);
  response.head = all.substr(0, end);
  response.body = all.substr(end + 4);
  return response;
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
Exporter start_exporter(const std::string& machine = "", std::vector<std::string> extra_env = {}) {
  std::vector<std::string> env = std::move(extra_env);
  // No print scheduler: the live machine then has no printers, at once.
  env.push_back("CUPS_SERVER=" + (temp_dir() / "no-cups.sock").string());
  if (!machine.empty()) env.push_back("PROBIX_MACHINE=" + machine);
  Exporter exporter;
  exporter.process = std::make_unique<ChildProcess>(
      kExporter, std::vector<std::string>{"--listen", "127.0.0.1:0"}, env);
  const std::string marker = "listening on http://127.0.0.1:";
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

std::uint64_t rss_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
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
    ChildProcess regsvr(PROBIX_BINARY_DIR "/tools/regsvr",
                        {PROBIX_BINARY_DIR "/control/QXPROBIX.so"});
    ASSERT_EQ(regsvr.finish(), 0) << regsvr.err();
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
  EXPECT_NE(help.out().find("--listen ADDR:PORT"), std::string::npos);
  EXPECT_NE(help.out().find("127.0.0.1:10117"), std::string::npos);

  ChildProcess wrong(kExporter, {"--listen", "nowhere"});
  EXPECT_EQ(wrong.finish(), 2);
  EXPECT_NE(wrong.err().find("ADDR:PORT"), std::string::npos);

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

class PrometheusServer {
 public:
  explicit PrometheusServer(const std::vector<std::pair<std::string, int>>& jobs) {
    const auto folder = temp_dir() / "prometheus";
    std::filesystem::create_directories(folder / "data");
    std::ofstream config(folder / "prometheus.yml");
    config << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n";
    for (const auto& [job, port] : jobs) {
      config << "  - job_name: " << job
             << "\n    static_configs:\n      - targets: ['127.0.0.1:" << port << "']\n";
    }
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

 private:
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

}  // namespace
}  // namespace probix::testing
