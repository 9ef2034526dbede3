// The HTTP side: /metrics answered from a ScrapeQueue, through cpp-httplib. Kept apart from the
// control's headers, whose Win32 names the socket headers also define.
#pragma once

#include <memory>
#include <string>

#include "scrape_queue.h"

namespace httplib {
class Server;
}

namespace probix::exporter {

class HttpServer {
 public:
  explicit HttpServer(ScrapeQueue& queue);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds to `host` and `port` (0: any free port, then set to the port taken); false with the
  // reason in `error` (a port in use says so).
  bool bind(const std::string& host, int& port, std::string& error);
  // Serves until stop(), on the library's threads.
  void run();
  // From any thread.
  void stop();

 private:
  std::unique_ptr<httplib::Server> server_;
};

// "host:port", with brackets around an IPv6 address.
std::string address_text(const std::string& host, int port);

}  // namespace probix::exporter
