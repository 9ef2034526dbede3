// What the two halves of the HTTP server share: a connection's record, a daemon's, and
// libmicrohttpd's callbacks. The connections' side is http_server.cpp, the requests'
// http_requests.cpp. Internal to the exporter's HTTP server.
#pragma once

#include <gnutls/gnutls.h>
#include <microhttpd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http_server.h"

namespace probix::exporter {

enum class Phase : unsigned char { kReading, kHandling, kSending };

struct HttpServer::Daemon {
  HttpServer* server = nullptr;
  MHD_Daemon* mhd = nullptr;
  std::shared_ptr<const WebConfig> config;  // its TLS settings
  std::atomic<int> connections{0};          // admitted and not yet closed
};

struct HttpServer::Connection {
  std::uint64_t id = 0;
  int fd = -1;
  Daemon* daemon = nullptr;
  MHD_Connection* mhd = nullptr;
  bool spare = false;    // answered 503: every regular place was busy
  bool evicted = false;  // its place went to a newer connection
  bool closing = false;  // shut down by the server
  Phase phase = Phase::kReading;
  Clock::time_point since;
  bool head_checked = false;  // the request's head passed refusal(), for the call after it
  bool scraping = false;      // the request is a scrape, answered on the call after its wake
  bool suspended = false;     // waiting for its scrape
  bool refused = false;       // too many scrapes waiting
  // Basic authentication of the request: not yet asked, waiting for bcrypt, or its verdict.
  enum class Auth : unsigned char { kUnchecked, kChecking, kAccepted, kRefused, kBusy };
  std::atomic<Auth> auth{Auth::kUnchecked};
  ScrapeQueue::Request request;
};

// libmicrohttpd's callbacks, on its thread: a connection's start and end and the phase it is in
// (http_server.cpp), and answering its requests (http_requests.cpp).
struct Callbacks {
  static void on_connection(void* cls, MHD_Connection* mhd, void** context,
                            MHD_ConnectionNotificationCode code);
  static void on_completed(void* cls, MHD_Connection* mhd, void** request_context,
                           MHD_RequestTerminationCode);
  static MHD_Result on_request(void* cls, MHD_Connection* mhd, const char* url, const char* method,
                               const char* version, const char* upload, size_t* upload_size,
                               void** request_context);

  static MHD_Result check_head(HttpServer::Daemon& daemon, HttpServer::Connection& connection,
                               const char* method);
  static MHD_Result begin(HttpServer::Daemon& daemon, HttpServer::Connection& connection,
                          const char* url);
  static MHD_Result begin_scrape(HttpServer& server, HttpServer::Connection& connection);
  static MHD_Result finish_scrape(HttpServer& server, HttpServer::Connection& connection);
  static const char* refusal(HttpServer::Connection& connection, unsigned& status);
  static MHD_Result reply(HttpServer::Connection& connection, unsigned status, std::string body,
                          const char* content_type, bool close);
  static void set_phase(HttpServer& server, HttpServer::Connection& connection, Phase phase);
  static MHD_Result authenticate(HttpServer& server, HttpServer::Connection& connection);
  static MHD_Result refuse_credentials(HttpServer::Connection& connection, bool busy);
  static void prepare_client_auth(MHD_Connection* mhd, const TlsSettings& tls);
  static int verify_client(gnutls_session_t session);
  static std::optional<unsigned> parts_asked(HttpServer& server, MHD_Connection* mhd,
                                             std::string& error);
};

}  // namespace probix::exporter
