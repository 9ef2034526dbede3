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

// A whole number from 1 to 100000.
bool parse_count(std::string_view text, int& count) {
  int number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || number < 1 ||
      number > 100000) {
    return false;
  }
  count = number;
  return true;
}

}  // namespace

std::optional<Options> parse_options(int argc, const char* const* argv, std::string& error) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--no-inventory") {
      options.inventory = false;
    } else if (std::string_view name = arg.substr(0, arg.find('='));
               name == "--listen" || name == "--web.config.file" || name == "--web.max-requests" ||
               name == "--web.max-connections") {
      std::string_view value;
      if (name.size() < arg.size()) {
        value = arg.substr(name.size() + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        error = std::string(name) + " needs a value";
        return std::nullopt;
      }
      if (name == "--listen" && !parse_listen(value, options)) {
        error = "--listen " + std::string(value) + ": expected ADDR:PORT, [IPv6]:PORT or :PORT";
        return std::nullopt;
      }
      if (name == "--web.config.file") options.web_config_file = value;
      if ((name == "--web.max-requests" && !parse_count(value, options.max_requests)) ||
          (name == "--web.max-connections" && !parse_count(value, options.max_connections))) {
        error =
            std::string(name) + " " + std::string(value) + ": expected a number from 1 to 100000";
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
  return "Usage: probix-exporter [--listen ADDR:PORT] [--web.config.file FILE]\n"
         "                      [--web.max-requests N] [--web.max-connections N]\n"
         "                      [--no-inventory] [--help] [--version]\n"
         "\n"
         "Serves the facts of the QXPROBIX control as Prometheus metrics on /metrics\n"
         "(the text format, or OpenMetrics when the scraper asks for it).\n"
         "\n"
         "  --listen ADDR:PORT  address to listen on; default 127.0.0.1:" +
         std::to_string(kDefaultPort) +
         ".\n"
         "                      [::1]:PORT for IPv6, :PORT for every address, port 0 for any\n"
         "                      free port (the port taken is printed at start)\n"
         "  --web.config.file FILE  TLS and basic authentication, in the exporter toolkit's\n"
         "                      YAML form (tls_server_config, basic_auth_users); read again\n"
         "                      on SIGHUP\n"
         "  --web.max-requests N  scrapes waiting at once, past it 503; default 40\n"
         "  --web.max-connections N  connections open at once; default 64\n"
         "  --no-inventory      leave out devices and printers (probix_device_info,\n"
         "                      probix_printer_info)\n"
         "  --help              this text\n"
         "  --version           the version\n"
         "\n"
         "The control must be registered in the registry (regsvr QXPROBIX.so).\n"
         "PROBIX_MACHINE, PROBIX_REGISTRY and PROBIX_DRIVES work as for every probix program.\n";
}

}  // namespace probix::exporter
