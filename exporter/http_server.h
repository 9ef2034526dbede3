// The HTTP side: /metrics answered from a ScrapeQueue, through libmicrohttpd, bounded whatever
// the clients do. Kept apart from the control's headers, whose Win32 names the socket headers
// also define.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "exposition.h"
#include "options.h"
#include "password_check.h"
#include "scrape_queue.h"
#include "web_config.h"

struct MHD_Connection;
struct MHD_Daemon;

namespace probix::exporter {

struct ServerLimits {
  std::size_t max_connections = 64;  // open at once; past it the oldest idle one is closed
  // Connections answered 503 when every other one is busy; past them a connection is closed
  // at once.
  std::size_t spare_connections = 16;
  std::chrono::milliseconds request_deadline{10000};  // to read a request's head, idle included
  std::chrono::milliseconds send_deadline{10000};     // to send an answer
  std::chrono::milliseconds default_scrape_timeout{10000};  // without the scraper's header
};

// What the server serves, and where its web configuration comes from.
struct ServerSettings {
  std::string telemetry_path = "/metrics";
  unsigned collectors = kAllParts;  // the collectors a scrape may ask for
  bool exporter_metrics = true;     // the exporter's own counters in every scrape
  std::string version, revision, compiler;
  std::string web_config_file;  // empty: none; otherwise read again when it changes
};

class HttpServer {
 public:
  HttpServer(ScrapeQueue& queue, const ServerLimits& limits, ServerSettings settings,
             WebConfig config);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds to each address (port 0: any free port, then set to the port taken); false with the
  // reason in `error` (a port in use says so).
  bool bind(std::vector<ListenAddress>& addresses, std::string& error);
  // Listens on the sockets systemd passed (socket activation); false with the reason in `error`.
  // `addresses` receives where they listen.
  bool adopt_systemd_sockets(std::vector<ListenAddress>& addresses, std::string& error);
  // Accepts connections until stop(); false, with the reason in `error`, when accepting fails
  // for good.
  bool run(std::string& error);
  // From any thread: ends run() and closes every connection. Call after the queue's stop().
  void stop();
  // From any thread: new connections use `config`; basic authentication changes at once.
  bool reconfigure(WebConfig config, std::string& error);
  // From any thread: reads the web configuration again if one of its files changed since it
  // was last read, as the exporter toolkit reads it for every connection and request; a file
  // that cannot be used keeps the one before, and says why once. `always`: read it even
  // unchanged (SIGHUP).
  void reload_web_config(bool always = false);

  struct Connection;
  struct Daemon;

 private:
  friend struct Callbacks;

  std::shared_ptr<Daemon> start_daemon(std::shared_ptr<const WebConfig> config, std::string& error);
  bool start(std::string& error);
  void admit(int fd, const sockaddr* address, socklen_t length);
  void watch();
  void wake_watcher();
  void stop_retired(bool all);

  ScrapeQueue& queue_;
  const ServerLimits limits_;
  const ServerSettings settings_;
  ServerCounters counters_;
  PasswordChecker passwords_;
  std::mutex reload_mutex_;       // one reload at a time, from accepts and requests
  std::string config_signature_;  // files_signature() of the files last read; under it
  std::vector<int> listeners_;
  int stop_event_ = -1;   // eventfd: ends run() and the watcher
  int watch_event_ = -1;  // eventfd: the watcher has something new to look at

  std::mutex mutex_;
  std::shared_ptr<const WebConfig> config_;       // for authentication
  std::shared_ptr<Daemon> daemon_;                // takes new connections
  std::vector<std::shared_ptr<Daemon>> retired_;  // drain after a reconfiguration
  std::map<std::uint64_t, Connection*> connections_;
  struct Admission {
    bool spare = false;
    Daemon* daemon = nullptr;
  };
  void release(const Admission& admission);

  std::map<int, Admission> admitted_;  // sockets handed to a daemon that has not started them
  std::uint64_t next_id_ = 1;
  std::size_t regular_ = 0;  // connections holding one of the max_connections places
  std::size_t spare_ = 0;
  std::size_t evicting_ = 0;  // shut down to give their place, not yet closed
  bool stopping_ = false;
  std::thread watcher_;
};

// "host:port", with brackets around an IPv6 address.
std::string address_text(const std::string& host, int port);
std::string address_text(const ListenAddress& address);

}  // namespace probix::exporter
