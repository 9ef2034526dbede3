// probix-exporter: the control's facts as a Prometheus scrape target.
//
// The main thread creates the control and is the only thread that ever calls it; the HTTP
// side hands each scrape to it through a ScrapeQueue. SIGINT and SIGTERM stop the exporter
// within a few seconds, whatever its clients or the control are doing; SIGHUP reads the web
// configuration again (as does any change of its files, noticed at the next connection).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_reader.h"
#include "exposition.h"
#include "http_server.h"
#include "objbase.h"
#include "options.h"
#include "scrape_queue.h"
#include "web_config.h"

namespace {

using namespace probix::exporter;

constexpr const char* kProgId = "QXPROBIX.Probix";
// A stop that has not ended the process by then ends it without the control's release: the
// control's thread is held in a read that does not return (a print scheduler or a file system
// that never answers). Within the 5 s a service manager is promised.
constexpr std::chrono::milliseconds kStopGrace{3500};

void report(const std::string& text) {
  std::fprintf(stderr, "probix-exporter: %s\n", text.c_str());
  std::fflush(stderr);
}

// Ends the process `kStopGrace` from now unless it has ended by then.
void arm_stop_deadline(int status) {
  std::thread([status] {
    std::this_thread::sleep_for(kStopGrace);
    report("the control did not return from a read in time; exiting without releasing it");
    _exit(status);
  }).detach();
}

int serve(const Options& options, WebConfig config) {
  std::string error;
  std::unique_ptr<ControlReader> reader = ControlReader::create(kProgId, error);
  if (!reader) {
    report(error);
    return 1;
  }

  const bool tls = config.tls.has_value();
  for (const std::string& note : config.notes) report(note);
  ScrapeQueue queue(static_cast<std::size_t>(options.max_requests), options.collectors);
  ServerLimits limits;
  limits.max_connections = static_cast<std::size_t>(options.max_connections);
  ServerSettings settings;
  settings.telemetry_path = options.telemetry_path;
  settings.collectors = options.collectors;
  settings.exporter_metrics = options.exporter_metrics;
  settings.version = PROBIX_VERSION;
  settings.revision = PROBIX_REVISION;
  settings.compiler = PROBIX_COMPILER;
  settings.web_config_file = options.web_config_file;
  HttpServer server(queue, limits, std::move(settings), std::move(config));
  std::vector<ListenAddress> addresses = options.listen;
  if (!(options.systemd_socket ? server.adopt_systemd_sockets(addresses, error)
                               : server.bind(addresses, error))) {
    report(error);
    return 1;
  }
  for (const ListenAddress& address : addresses) {
    report(std::string("listening on ") + (tls ? "https://" : "http://") + address_text(address) +
           options.telemetry_path);
  }

  std::atomic<int> status{0};
  std::once_flag stopping;
  auto stop = [&] {
    std::call_once(stopping, [&] {
      arm_stop_deadline(status);
      queue.stop();
      server.stop();
    });
  };
  std::thread http([&] {
    std::string failure;
    if (!server.run(failure)) {
      report(failure);
      status = 1;
      stop();
    }
  });
  std::thread signals([&] {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
    for (;;) {
      int signal = 0;
      sigwait(&set, &signal);
      if (signal != SIGHUP) break;
      server.reload_web_config(true);
    }
    stop();
  });

  queue.run([&](Facts& facts, const ScrapeQueue::PartDone& done) {
    reader->read(options.collectors, facts, done);
  });

  server.stop();
  http.join();
  // The signal thread may still wait: a signal of our own ends its wait.
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  reader.reset();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  std::optional<Options> options = parse_options(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "probix-exporter: %s (see --help)\n", error.c_str());
    return 1;
  }
  if (options->help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::puts("probix-exporter " PROBIX_VERSION);
    return 0;
  }
  WebConfig config;
  if (!options->web_config_file.empty()) {
    std::optional<WebConfig> loaded = load_web_config(options->web_config_file, error);
    if (!loaded) {
      report(error);
      return 1;
    }
    config = std::move(*loaded);
  }
  // A scraper that hangs up mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
  // Blocked here so that every thread started later inherits the mask and only sigwait sees them.
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  CoInitialize(nullptr);
  int status = serve(*options, std::move(config));
  CoUninitialize();
  return status;
}
