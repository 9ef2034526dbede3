/*
 * Turns the command line into Options. Each argument is a flag that takes a value (as --name=VALUE
 * or in the next argument), a plain switch, or a collector toggle. The first bad argument ends
 * parsing with its reason in `error`. Collector toggles are collected in a map and applied only
 * after the loop, on top of either all collectors or none, so --collector.disable-defaults counts
 * wherever it appears. usage_text() builds the help text, listing the collector names from
 * kPartNames.
 */
#include "options.h"

#include <charconv>
#include <map>
#include <string_view>

#include "facts.h"

namespace probix::exporter {

namespace {

// ADDR:PORT, [IPv6]:PORT, or :PORT for every address.
std::optional<ListenAddress> parse_listen(std::string_view text) {
  // The port follows the last colon. So "[::1]:9100" splits into "[::1]" and "9100", and ":9100"
  // leaves an empty host, meaning every address.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (host.starts_with('[')) {
    // At least one character must sit between the brackets, so "[]" is refused. The brackets are
    // then stripped.
    if (host.size() < 3 || !host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  int number = -1;
  // The end check refuses trailing text such as "80x", and an empty port is refused too. Port 0
  // passes and means any free port.
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number < 0 ||
      number > 65535) {
    return std::nullopt;
  }
  return ListenAddress{std::string(host), number};
}

// A whole number from 1 to 100000.
bool parse_count(std::string_view text, int& count) {
  int number = 0;
  // `count` is written only when the whole text is a number from 1 to 100000. For example, "0",
  // "100001" and "12a" all leave it unchanged.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || number < 1 ||
      number > 100000) {
    return false;
  }
  count = number;
  return true;
}

// Matches the name exactly against kPartNames and converts the matching index to a Part.
std::optional<Part> collector_named(std::string_view name) {
  for (std::size_t i = 0; i < kPartCount; ++i) {
    if (name == kPartNames[i]) return static_cast<Part>(i);
  }
  return std::nullopt;
}

// Flags that take a value, as --name=VALUE or --name VALUE.
bool takes_value(std::string_view name) {
  // Compared with the text before any '=', so "--web.listen-address=:80" is recognised by its
  // name.
  return name == "--web.listen-address" || name == "--listen" || name == "--web.config.file" ||
         name == "--web.max-requests" || name == "--web.max-connections" ||
         name == "--web.telemetry-path";
}

}  // namespace

std::optional<Options> parse_options(int argc, const char* const* argv, std::string& error) {
  Options options;
  bool listen_given = false;
  bool disable_defaults = false;
  std::map<Part, bool> chosen;  // collectors named on the command line, on or off
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // The text before the first '=', or the whole argument if there is none. Switches are compared
    // whole, so "--help=x" becomes an unknown flag.
    std::string_view name = arg.substr(0, arg.find('='));
    if (takes_value(name)) {
      std::string_view value;
      // A name shorter than the argument means an '=' was given. "--web.config.file=" therefore
      // yields an empty value. Without an '=', the next argument is taken as the value even if it
      // begins with "--".
      if (name.size() < arg.size()) {
        value = arg.substr(name.size() + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        error = std::string(name) + " needs a value";
        return std::nullopt;
      }
      if (name == "--web.listen-address" || name == "--listen") {
        std::optional<ListenAddress> address = parse_listen(value);
        if (!address) {
          error = std::string(name) + " " + std::string(value) +
                  ": expected ADDR:PORT, [IPv6]:PORT or :PORT";
          return std::nullopt;
        }
        if (!listen_given) options.listen.clear();
        listen_given = true;
        options.listen.push_back(*address);
      } else if (name == "--web.config.file") {
        options.web_config_file = value;
      } else if (name == "--web.telemetry-path") {
        if (!value.starts_with('/')) {
          error = "--web.telemetry-path " + std::string(value) + ": expected a path from /";
          return std::nullopt;
        }
        options.telemetry_path = value;
      } else if (!parse_count(value, name == "--web.max-requests" ? options.max_requests
                                                                  : options.max_connections)) {
        error =
            std::string(name) + " " + std::string(value) + ": expected a number from 1 to 100000";
        return std::nullopt;
      }
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--web.systemd-socket" || arg == "--no-web.systemd-socket") {
      // When both --web.systemd-socket and --no-web.systemd-socket appear, the last one given
      // wins.
      options.systemd_socket = arg == "--web.systemd-socket";
    } else if (arg == "--web.disable-exporter-metrics") {
      options.exporter_metrics = false;
    } else if (arg == "--collector.disable-defaults") {
      disable_defaults = true;
    } else if (arg == "--no-inventory") {
      // Later toggles overwrite these entries in the map. So "--no-inventory --collector.devices"
      // leaves devices on and printers off.
      chosen[Part::kDevices] = false;
      chosen[Part::kPrinters] = false;
    } else if (arg.starts_with("--collector.") || arg.starts_with("--no-collector.")) {
      // The first '.' in both prefixes is the one after "collector", so "--no-collector.printers"
      // yields "printers".
      const bool on = arg.starts_with("--collector.");
      std::string_view collector = arg.substr(arg.find('.') + 1);
      std::optional<Part> part = collector_named(collector);
      if (!part) {
        error = "unknown collector " + std::string(collector) + " in " + std::string(arg);
        return std::nullopt;
      }
      chosen[*part] = on;
    } else {
      error = "unknown flag " + std::string(arg);
      return std::nullopt;
    }
  }
  // For example, "--collector.disable-defaults --collector.printers" starts from 0 and then sets
  // only the printers bit. The map holds one last setting per collector, so the order of
  // application does not matter.
  options.collectors = disable_defaults ? 0 : kAllParts;
  for (const auto& [part, on] : chosen) {
    options.collectors =
        on ? options.collectors | part_bit(part) : options.collectors & ~part_bit(part);
  }
  return options;
}

// Joins the collector names with ", " in kPartNames order.
std::string usage_text() {
  std::string collectors;
  for (const char* name : kPartNames)
    collectors += std::string(collectors.empty() ? "" : ", ") + name;
  return "Usage: probix-exporter [--web.listen-address ADDR:PORT]... [--web.systemd-socket]\n"
         "                      [--web.config.file FILE] [--web.telemetry-path PATH]\n"
         "                      [--web.max-requests N] [--web.max-connections N]\n"
         "                      [--web.disable-exporter-metrics] [--collector.disable-defaults]\n"
         "                      [--collector.NAME | --no-collector.NAME]... [--help] [--version]\n"
         "\n"
         "Serves the facts of the QXPROBIX control as Prometheus metrics (the text format, or\n"
         "OpenMetrics when the scraper asks for it).\n"
         "\n"
         "  --web.listen-address ADDR:PORT  address to listen on, repeatable; default\n"
         "                      127.0.0.1:" +
         std::to_string(kDefaultPort) +
         ". [::1]:PORT for IPv6, :PORT for every address (IPv6 and\n"
         "                      IPv4), port 0 for any free port (the port taken is printed at\n"
         "                      start). --listen is the same\n"
         "  --web.systemd-socket  listen on the sockets systemd passes (socket activation)\n"
         "                      instead of --web.listen-address\n"
         "  --web.config.file FILE  TLS, client certificates and basic authentication, in the\n"
         "                      exporter toolkit's YAML form; read again when it or a file it\n"
         "                      names changes, and on SIGHUP\n"
         "  --web.telemetry-path PATH  path of the metrics; default /metrics\n"
         "  --web.max-requests N  scrapes waiting at once, past it 503; default 40\n"
         "  --web.max-connections N  connections open at once; default 64\n"
         "  --web.disable-exporter-metrics  leave out the exporter's own counters\n"
         "                      (probix_exporter_*_total)\n"
         "  --collector.NAME, --no-collector.NAME  turn a collector on or off; collectors:\n"
         "                      " +
         collectors +
         "; all on by default\n"
         "  --collector.disable-defaults  every collector off but those turned on by name\n"
         "  --no-inventory      the same as --no-collector.devices --no-collector.printers\n"
         "  --help              this text\n"
         "  --version           the version\n"
         "\n"
         "A scrape may ask for some collectors only with collect[]=NAME, or leave some out with\n"
         "exclude[]=NAME (not both).\n"
         "The control must be registered in the registry (regsvr QXPROBIX.so).\n"
         "PROBIX_MACHINE, PROBIX_REGISTRY and PROBIX_DRIVES work as for every probix program.\n";
}

}  // namespace probix::exporter
