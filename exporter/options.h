// The exporter's command line.
#pragma once

#include <optional>
#include <string>

namespace probix::exporter {

// The exporter's own port, in the exporters' range of Prometheus's default port allocations.
inline constexpr int kDefaultPort = 10117;

struct Options {
  std::string host = "127.0.0.1";
  int port = kDefaultPort;  // 0: any free port
  bool inventory = true;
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
