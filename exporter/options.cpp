#include "options.h"

#include <charconv>
#include <string_view>

namespace probix::exporter {

namespace {

// ADDR:PORT, [IPv6]:PORT, or :PORT for every address.
bool parse_listen(std::string_view text, Options& options) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (host.starts_with('[')) {
    if (host.size() < 3 || !host.ends_with(']')) return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return false;  // an IPv6 address needs its brackets
  }
  int number = -1;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number < 0 ||
      number > 65535) {
    return false;
  }
  options.host = host.empty() ? "0.0.0.0" : std::string(host);
  options.port = number;
  return true;
}

}  // namespace

std::optional<Options> parse_options(int argc, const char* const* argv, std::string& error) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--no-inventory") {
      options.inventory = false;
    } else if (arg == "--listen" || arg.starts_with("--listen=")) {
      std::string_view value;
      if (arg == "--listen") {
        if (i + 1 >= argc) {
          error = "--listen needs ADDR:PORT";
          return std::nullopt;
        }
        value = argv[++i];
      } else {
        value = arg.substr(9);
      }
      if (!parse_listen(value, options)) {
        error = "--listen " + std::string(value) + ": expected ADDR:PORT, [IPv6]:PORT or :PORT";
        return std::nullopt;
      }
    } else {
      error = "unknown argument " + std::string(arg);
      return std::nullopt;
    }
  }
  return options;
}

std::string usage_text() {
  return "usage: probix-exporter [--listen ADDR:PORT] [--no-inventory] [--help]\n"
         "\n"
         "Serves the facts of the QXPROBIX control as Prometheus metrics on /metrics\n"
         "(the text format, or OpenMetrics when the scraper asks for it).\n"
         "\n"
         "  --listen ADDR:PORT  address to listen on; default 127.0.0.1:" +
         std::to_string(kDefaultPort) +
         ".\n"
         "                      [::1]:PORT for IPv6, :PORT for every address, port 0 for any\n"
         "                      free port (the port taken is printed at start)\n"
         "  --no-inventory      leave out devices and printers (probix_device_info,\n"
         "                      probix_printer_info)\n"
         "  --help              this text\n"
         "\n"
         "The control must be registered in the registry (regsvr QXPROBIX.so).\n"
         "PROBIX_MACHINE, PROBIX_REGISTRY and PROBIX_DRIVES work as for every probix program.\n";
}

}  // namespace probix::exporter
