// The exporter's command line, with the flags node_exporter and the exporter toolkit name.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace probix::exporter {

// The exporter's own port, in the exporters' range of Prometheus's default port allocations.
inline constexpr int kDefaultPort = 10117;

struct ListenAddress {
  std::string host;         // empty: every address, IPv6 and IPv4
  int port = kDefaultPort;  // 0: any free port
};

struct Options {
  std::vector<ListenAddress> listen{{"127.0.0.1", kDefaultPort}};
  bool systemd_socket = false;  // listen on the sockets systemd passes instead
  std::string telemetry_path = "/metrics";
  unsigned collectors = 0;       // part_bit()s of the collectors enabled
  bool exporter_metrics = true;  // the exporter's own counters
  bool help = false;
  bool version = false;
  std::string web_config_file;  // empty: plain HTTP, no authentication
  int max_requests = 40;        // scrapes waiting at once; past it 503
  int max_connections = 64;     // connections open at once
};

// The options, or nothing with the reason in `error`.
std::optional<Options> parse_options(int argc, const char* const* argv, std::string& error);

// --help's text.
std::string usage_text();

}  // namespace probix::exporter
