// Answering the HTTP server's requests (http_server.h): the method, the head's limits and basic
// authentication (client certificates are checked in the handshake, http_server.cpp), then the
// index page, or a scrape handed to the
// ScrapeQueue and answered when it wakes the connection. The connections themselves are
// http_server.cpp.
#include <microhttpd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "exposition.h"
#include "http_connection.h"

namespace probix::exporter {

namespace {

// A request head past these is refused with 431, before anything else is looked at. The
// library's memory per connection (kConnectionMemory, http_server.cpp) bounds it first for a
// head far larger.
constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
// A head with more fields than this is refused with 431 as well, whatever its size.
constexpr unsigned kMaxHeaderCount = 100;
// The scraper's own timeout, less this, is the scrape's deadline; it leaves time to send.
constexpr std::chrono::milliseconds kScrapeMargin{500};
// A scraper's timeout header is capped at two minutes before the margin is taken off.
constexpr double kMaxScrapeTimeoutSeconds = 120;
// Sent as the realm of the WWW-Authenticate challenge of a 401.
constexpr const char* kRealm = "probix-exporter";

// Only the index page's start; begin() appends the metrics link and closing tags.
constexpr const char kIndexHead[] =
    "<html><head><title>probix exporter</title></head><body><h1>probix exporter</h1>";

// http_server_config's headers.
void add_configured_headers(MHD_Response* response, const WebConfig& config) {
  // Each configured header is added as it stands, to every response reply() builds and to the 401
  // of refuse_credentials().
  for (const auto& [name, value] : config.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
}

// With the 500 ms margin: "10" gives 9500 ms; "0.6" gives max(100, 300) = 300 ms; "600" is capped
// to 120 s and gives 119500 ms. A missing, zero, negative, NaN or unparsable header falls back to
// the configured default less the margin.
std::chrono::milliseconds scrape_deadline(const char* header, std::chrono::milliseconds fallback) {
  double seconds = header ? std::strtod(header, nullptr) : 0;
  if (!(seconds > 0)) return fallback - kScrapeMargin;
  seconds = std::min(seconds, kMaxScrapeTimeoutSeconds);
  auto timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  // A short timeout keeps at least half of itself.
  return std::max(timeout - kScrapeMargin, timeout / 2);
}

}  // namespace

// libmicrohttpd calls this first with a null request context once the head is read, then again for
// the body and after each resume. The first call stores the connection record as the request
// context; later calls dispatch on its flags.
MHD_Result Callbacks::on_request(void* cls, MHD_Connection* mhd, const char* url,
                                 const char* method, const char*, const char*, size_t* upload_size,
                                 void** request_context) {
  auto& daemon = *static_cast<HttpServer::Daemon*>(cls);
  auto* connection = static_cast<HttpServer::Connection*>(*request_context);
  if (!connection) {
    // The request's head is complete. A request refused now is answered at once, before any
    // body is read, and the connection is closed after the answer (the library's "early"
    // answer); one accepted is answered on the next call, keeping the connection.
    connection = static_cast<HttpServer::Connection*>(
        MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context);
    *request_context = connection;
    // set_phase runs before check_head, which sets kSending in turn when it answers at once.
    set_phase(*daemon.server, *connection, Phase::kHandling);
    return check_head(daemon, *connection, method);
  }
  // A body was never accepted.
  if (*upload_size != 0) return MHD_NO;
  // A scrape's connection comes back here after wake resumes it, and finish_scrape answers it.
  if (connection->scraping) return finish_scrape(*daemon.server, *connection);
  return begin(daemon, *connection, url);
}

// Why the request cannot be served, with its status; null when it can.
const char* Callbacks::refusal(HttpServer::Connection& connection, unsigned& status) {
  // `status` is set before each test so that whichever test returns carries its own code: spare
  // first (503), then 431, then 400.
  MHD_Connection* mhd = connection.mhd;
  status = MHD_HTTP_SERVICE_UNAVAILABLE;
  if (connection.spare) return "too many connections\n";
  std::size_t bytes = 0;
  // The lambda adds each header name's and value's length without separators, and the call returns
  // the number of fields: Host: a and Accept: b count 2 fields and 12 bytes.
  int count = MHD_get_connection_values(
      mhd, MHD_HEADER_KIND,
      [](void* total, MHD_ValueKind, const char* key, const char* value) {
        *static_cast<std::size_t*>(total) += std::strlen(key) + (value ? std::strlen(value) : 0);
        return MHD_YES;
      },
      &bytes);
  status = MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE;
  if (count > static_cast<int>(kMaxHeaderCount) || bytes > kMaxHeaderBytes) {
    return "request header fields too large\n";
  }
  status = MHD_HTTP_BAD_REQUEST;
  const char* length = MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, "Content-Length");
  // Any Content-Length other than exactly "0", or any Transfer-Encoding at all, is refused, since
  // no body is ever read.
  if ((length && std::strcmp(length, "0") != 0) ||
      MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, "Transfer-Encoding")) {
    return "a request body is not accepted\n";
  }
  return nullptr;
}

// Only GET and HEAD pass; any other method gets 405 with Allow and Connection: close and a static
// 19-byte body. A head that passes sets head_checked, which begin() requires, and returns MHD_YES
// without answering so the next call serves it.
MHD_Result Callbacks::check_head(HttpServer::Daemon& daemon, HttpServer::Connection& connection,
                                 const char* method) {
  HttpServer& server = *daemon.server;
  MHD_Connection* mhd = connection.mhd;
  const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  if (!head && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
    MHD_Response* response = MHD_create_response_from_buffer(
        19, const_cast<char*>("method not allowed\n"), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result queued = MHD_queue_response(mhd, MHD_HTTP_METHOD_NOT_ALLOWED, response);
    MHD_destroy_response(response);
    set_phase(server, connection, Phase::kSending);
    return queued;
  }
  unsigned status = 0;
  if (const char* reason = refusal(connection, status)) {
    return reply(connection, status, reason, "text/plain; charset=utf-8", true);
  }
  connection.head_checked = true;
  return MHD_YES;
}

// A busy checker gets 503 and the connection stays open; otherwise the answer is a 401 challenge
// for kRealm carrying the configured headers.
MHD_Result Callbacks::refuse_credentials(HttpServer::Connection& connection, bool busy) {
  if (busy) {
    return reply(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "too many password checks waiting\n",
                 "text/plain; charset=utf-8", false);
  }
  MHD_Response* response = MHD_create_response_from_buffer(13, const_cast<char*>("unauthorized\n"),
                                                           MHD_RESPMEM_PERSISTENT);
  add_configured_headers(response, *connection.daemon->config);
  MHD_Result queued = MHD_queue_basic_auth_fail_response(connection.mhd, kRealm, response);
  MHD_destroy_response(response);
  set_phase(*connection.daemon->server, connection, Phase::kSending);
  return queued;
}

// Basic authentication: MHD_YES with `connection.auth` accepted to go on; otherwise the request
// has been answered, or waits suspended for its check.
MHD_Result Callbacks::authenticate(HttpServer& server, HttpServer::Connection& connection) {
  using Auth = HttpServer::Connection::Auth;
  // kChecking means a check is pending with the connection suspended; MHD_YES lets begin() return
  // without answering until the verdict resumes it.
  switch (connection.auth.load()) {
    case Auth::kAccepted:
    case Auth::kChecking:
      return MHD_YES;
    case Auth::kRefused:
      return refuse_credentials(connection, false);
    case Auth::kBusy:
      return refuse_credentials(connection, true);
    case Auth::kUnchecked:
      break;
  }
  // The config is copied under mutex_, so one reference stays valid for the whole check even if
  // config_ is replaced.
  std::shared_ptr<const WebConfig> config;
  {
    std::lock_guard lock(server.mutex_);
    config = server.config_;
  }
  // No configured users means authentication is off and every request is accepted.
  if (config->users.empty()) {
    connection.auth = Auth::kAccepted;
    return MHD_YES;
  }
  MHD_Connection* mhd = connection.mhd;
  char* password = nullptr;
  char* user = MHD_basic_auth_get_username_password(mhd, &password);
  PasswordChecker::Verdict verdict = PasswordChecker::Verdict::kRefused;
  // A request without a user or without a password keeps the kRefused verdict and is answered 401.
  if (user && password) {
    // The first callback marks the check pending and suspends the connection; the second captures
    // mhd by value so it can run after this call returns, recording the verdict and resuming,
    // after which the switch above answers on the next call.
    verdict = server.passwords_.check(
        config, user, password,
        [&] {
          connection.auth = Auth::kChecking;
          MHD_suspend_connection(mhd);
        },
        [&connection, mhd](bool accepted) {
          connection.auth = accepted ? Auth::kAccepted : Auth::kRefused;
          MHD_resume_connection(mhd);
        });
  }
  // The password is zeroed before it is freed so the plaintext does not stay in freed memory.
  if (password) {
    explicit_bzero(password, std::strlen(password));
    MHD_free(password);
  }
  if (user) MHD_free(user);
  // kQueued leaves auth as the callbacks set it.
  switch (verdict) {
    case PasswordChecker::Verdict::kQueued:
      return MHD_YES;
    case PasswordChecker::Verdict::kAccepted:
      connection.auth = Auth::kAccepted;
      return MHD_YES;
    case PasswordChecker::Verdict::kBusy:
      connection.auth = Auth::kBusy;
      return refuse_credentials(connection, true);
    case PasswordChecker::Verdict::kRefused:
      connection.auth = Auth::kRefused;
      return refuse_credentials(connection, false);
  }
  return MHD_NO;
}

MHD_Result Callbacks::begin(HttpServer::Daemon& daemon, HttpServer::Connection& connection,
                            const char* url) {
  HttpServer& server = *daemon.server;
  // A request whose head was refused or never checked is closed.
  if (!connection.head_checked) return MHD_NO;
  using Auth = HttpServer::Connection::Auth;
  // The web config is reloaded only while auth is still unchecked, so the call after a suspended
  // check resumes does not reload again.
  if (connection.auth == Auth::kUnchecked) server.reload_web_config();
  if (connection.auth != Auth::kAccepted) {
    MHD_Result result = authenticate(server, connection);
    // Answered, or waiting for its check.
    if (connection.auth != Auth::kAccepted) return result;
  }
  const std::string_view path = url;
  // Paths compare exactly, so a trailing slash gives 404.
  if (path == server.settings_.telemetry_path) return begin_scrape(server, connection);
  if (path == "/") {
    std::string page = std::string(kIndexHead) + "<p><a href=\"" + server.settings_.telemetry_path +
                       "\">Metrics</a></p></body></html>\n";
    return reply(connection, MHD_HTTP_OK, std::move(page), "text/html; charset=utf-8", false);
  }
  return reply(connection, MHD_HTTP_NOT_FOUND, "not found\n", "text/plain; charset=utf-8", false);
}

// The collectors a scrape asks for with collect[] or exclude[]; nothing, with the reason in
// `error`, for a name that is unknown or turned off, or both parameters at once.
std::optional<unsigned> Callbacks::parts_asked(HttpServer& server, MHD_Connection* mhd,
                                               std::string& error) {
  // Gathers the bits of collect[] and exclude[] over all their occurrences; other arguments are
  // ignored.
  struct Asked {
    unsigned collect = 0;
    unsigned exclude = 0;
    bool any_collect = false;
    bool any_exclude = false;
    std::string unknown;
  } asked;
  MHD_get_connection_values(
      mhd, MHD_GET_ARGUMENT_KIND,
      [](void* context, MHD_ValueKind, const char* key, const char* value) {
        auto& asked = *static_cast<Asked*>(context);
        const std::string_view name = key;
        if (name != "collect[]" && name != "exclude[]") return MHD_YES;
        const std::string_view collector = value ? value : "";
        unsigned bit = 0;
        for (std::size_t i = 0; i < kPartCount; ++i) {
          if (collector == kPartNames[i]) bit = 1u << i;
        }
        // An unmatched name adds no bit and, when it is the first, is kept for the error.
        if (!bit && asked.unknown.empty()) asked.unknown = collector;
        (name == "collect[]" ? asked.collect : asked.exclude) |= bit;
        (name == "collect[]" ? asked.any_collect : asked.any_exclude) = true;
        return MHD_YES;
      },
      &asked);
  const unsigned enabled = server.settings_.collectors;
  if (asked.any_collect && asked.any_exclude) {
    error = "collect[] and exclude[] cannot be used together\n";
    return std::nullopt;
  }
  if (!asked.unknown.empty()) {
    error = "unknown collector \"" + asked.unknown + "\"\n";
    return std::nullopt;
  }
  // A collect[] naming a turned-off collector is refused; with several, the message names the last
  // in Part order. An exclude[] of a turned-off collector is accepted.
  if (asked.collect & ~enabled) {
    for (std::size_t i = 0; i < kPartCount; ++i) {
      if (asked.collect & ~enabled & (1u << i)) {
        error = std::string("collector ") + kPartNames[i] + " is turned off\n";
      }
    }
    return std::nullopt;
  }
  // With every collector enabled (0x7F): exclude[]=drives gives 0x6F;
  // collect[]=system&collect[]=memory gives 0x03.
  return asked.any_collect ? asked.collect : enabled & ~asked.exclude;
}

// A bad collect[] or exclude[] is answered 400 at once; otherwise the request is filled and handed
// to the queue, and the connection stays suspended until wake resumes it.
MHD_Result Callbacks::begin_scrape(HttpServer& server, HttpServer::Connection& connection) {
  MHD_Connection* mhd = connection.mhd;
  ScrapeQueue::Request& request = connection.request;
  std::string error;
  const std::optional<unsigned> parts = parts_asked(server, mhd, error);
  if (!parts) {
    return reply(connection, MHD_HTTP_BAD_REQUEST, std::move(error), "text/plain; charset=utf-8",
                 false);
  }
  request.parts = *parts;
  const char* accept = MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, "Accept");
  request.format = negotiate(accept ? accept : "");
  request.deadline =
      Clock::now() +
      scrape_deadline(
          MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, "X-Prometheus-Scrape-Timeout-Seconds"),
          server.limits_.default_scrape_timeout);
  // wake only resumes the connection; finish_scrape reads the result from the request on the next
  // call.
  request.wake = [mhd] { MHD_resume_connection(mhd); };
  connection.scraping = true;
  // Suspended first: the answer may come before submit() returns.
  MHD_suspend_connection(mhd);
  // suspended and refused are set under mutex_, the lock the queue is submitted under, so
  // finish_scrape reads them consistently.
  bool queued = false;
  {
    std::lock_guard lock(server.mutex_);
    queued = server.queue_.submit(request);
    connection.suspended = queued;
    connection.refused = !queued;
  }
  // A refused submit resumes at once, and finish_scrape then answers 503 from the refused flag.
  if (!queued) MHD_resume_connection(mhd);
  server.wake_watcher();
  return MHD_YES;
}

// Runs on the call after a resume; refused is cleared so that a later request on this connection
// does not see it.
MHD_Result Callbacks::finish_scrape(HttpServer& server, HttpServer::Connection& connection) {
  ScrapeQueue::State state;
  bool refused = false;
  {
    std::lock_guard lock(server.mutex_);
    connection.suspended = false;
    state = connection.request.state;
    refused = connection.refused;
    connection.refused = false;
  }
  if (refused) {
    return reply(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "too many scrapes waiting\n",
                 "text/plain; charset=utf-8", false);
  }
  // kDropped closes the connection without an answer, kStopped answers 503 and closes, and an
  // answered or timed-out scrape both get 200 with what write_answer produces.
  switch (state) {
    case ScrapeQueue::State::kWaiting:
      return MHD_YES;
    case ScrapeQueue::State::kDropped:
      return MHD_NO;
    case ScrapeQueue::State::kStopped:
      return reply(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "the exporter is stopping\n",
                   "text/plain; charset=utf-8", true);
    case ScrapeQueue::State::kAnswered:
    case ScrapeQueue::State::kTimedOut:
      break;
  }
  std::string body;
  const ServerSettings& settings = server.settings_;
  // The counters reach the answer only when exporter metrics are enabled; the build info always
  // does.
  const ExporterMetrics exporter{settings.version, settings.revision, settings.compiler,
                                 settings.exporter_metrics ? &server.counters_ : nullptr};
  ScrapeQueue::write_answer(connection.request, body, &exporter);
  connection.request.round.reset();
  return reply(connection, MHD_HTTP_OK, std::move(body), content_type(connection.request.format),
               false);
}

MHD_Result Callbacks::reply(HttpServer::Connection& connection, unsigned status, std::string body,
                            const char* content_type, bool close) {
  // The body moves to the heap, and the library frees it through the callback once it releases the
  // response; destroying this handle after queuing leaves the queued response in place.
  auto* owned = new std::string(std::move(body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      owned->size(), owned->data(), [](void* text) { delete static_cast<std::string*>(text); },
      owned);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, content_type);
  add_configured_headers(response, *connection.daemon->config);
  if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result queued = MHD_queue_response(connection.mhd, status, response);
  MHD_destroy_response(response);
  // Every answer built here, like the 405 and 401 paths, moves the connection to kSending.
  set_phase(*connection.daemon->server, connection, Phase::kSending);
  return queued;
}

}  // namespace probix::exporter
