// probix-exporter: the control's facts as a Prometheus scrape target.
//
// The main thread creates the control and is the only thread that ever calls it; the HTTP
// side hands each scrape to it through a ScrapeQueue. SIGINT and SIGTERM stop the exporter
// within a few seconds, whatever its clients or the control are doing; SIGHUP reads the web
// configuration again.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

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
  const unsigned parts =
      options.inventory ? kAllParts : part_bit(Part::kSystem) | part_bit(Part::kDrives);
  ScrapeQueue queue(static_cast<std::size_t>(options.max_requests), parts);
  ServerLimits limits;
  limits.max_connections = static_cast<std::size_t>(options.max_connections);
  HttpServer server(queue, limits, std::move(config));
  int port = options.port;
  if (!server.bind(options.host, port, error)) {
    report(error);
    return 1;
  }
  report(std::string("listening on ") + (tls ? "https://" : "http://") +
         address_text(options.host, port) + "/metrics");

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
      if (options.web_config_file.empty()) continue;
      std::string reason;
      std::optional<WebConfig> fresh = load_web_config(options.web_config_file, reason);
      if (fresh && server.reconfigure(std::move(*fresh), reason)) {
        report("read " + options.web_config_file + " again");
      } else {
        report(reason + "; the previous web configuration stays");
      }
    }
    stop();
  });

  const bool inventory = options.inventory;
  queue.run([&](Facts& facts, const ScrapeQueue::PartDone& done) {
    reader->read(inventory, facts, done);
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
    std::fprintf(stderr, "probix-exporter: %s\n%s", error.c_str(), usage_text().c_str());
    return 2;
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
