// probix-exporter: the control's facts as a Prometheus scrape target.
//
// The main thread creates the control and is the only thread that ever calls it; the HTTP
// library's threads hand each scrape to it through a ScrapeQueue. SIGINT and SIGTERM stop the
// server and end the program cleanly.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>

#include "control_reader.h"
#include "exposition.h"
#include "http_server.h"
#include "objbase.h"
#include "options.h"
#include "scrape_queue.h"

namespace {

using namespace probix::exporter;

constexpr const char* kProgId = "QXPROBIX.Probix";

int serve(const Options& options) {
  std::string error;
  std::unique_ptr<ControlReader> reader = ControlReader::create(kProgId, error);
  if (!reader) {
    std::fprintf(stderr, "probix-exporter: %s\n", error.c_str());
    return 1;
  }

  ScrapeQueue queue;
  HttpServer server(queue);
  int port = options.port;
  if (!server.bind(options.host, port, error)) {
    std::fprintf(stderr, "probix-exporter: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "probix-exporter: listening on http://%s/metrics\n",
               address_text(options.host, port).c_str());
  std::fflush(stderr);

  std::thread http([&] {
    server.run();
    queue.stop();
  });
  std::thread signals([&] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int signal = 0;
    sigwait(&set, &signal);
    server.stop();
    queue.stop();
  });

  const bool inventory = options.inventory;
  queue.run([&](Format format, std::string& out) {
    write_exposition(reader->read(inventory), format, out);
  });

  server.stop();
  http.join();
  // The signal thread may still wait: a signal of our own ends its wait.
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  reader.reset();
  return 0;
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
  // A scraper that hangs up mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
  // Blocked here so that every thread started later inherits the mask and only sigwait sees them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  CoInitialize(nullptr);
  int status = serve(*options);
  CoUninitialize();
  return status;
}
