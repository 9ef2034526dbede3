#include "http_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gnutls/gnutls.h>
#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace probix::exporter {

namespace {

// A request head past these is refused with 431, before anything else is looked at. The
// library's memory per connection (kConnectionMemory) bounds it first for a head far larger.
constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
constexpr unsigned kMaxHeaderCount = 100;
constexpr std::size_t kConnectionMemory = 32 * 1024;
// The scraper's own timeout, less this, is the scrape's deadline; it leaves time to send.
constexpr std::chrono::milliseconds kScrapeMargin{500};
constexpr double kMaxScrapeTimeoutSeconds = 120;
constexpr const char* kRealm = "probix-exporter";

constexpr const char kIndexPage[] =
    "<html><head><title>probix exporter</title></head><body><h1>probix exporter</h1>"
    "<p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

enum class Phase : unsigned char { kReading, kHandling, kSending };

void signal_event(int fd) {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
}

std::chrono::milliseconds scrape_deadline(const char* header, std::chrono::milliseconds fallback) {
  double seconds = header ? std::strtod(header, nullptr) : 0;
  if (!(seconds > 0)) return fallback - kScrapeMargin;
  seconds = std::min(seconds, kMaxScrapeTimeoutSeconds);
  auto timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  // A short timeout keeps at least half of itself.
  return std::max(timeout - kScrapeMargin, timeout / 2);
}

}  // namespace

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
  ScrapeQueue::Request request;
};

// libmicrohttpd's callbacks, on its thread.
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
  static const char* refusal(HttpServer::Daemon& daemon, HttpServer::Connection& connection,
                             unsigned& status);
  static MHD_Result reply(HttpServer::Connection& connection, unsigned status, std::string body,
                          const char* content_type, bool close);
  static void set_phase(HttpServer& server, HttpServer::Connection& connection, Phase phase);
};

void Callbacks::on_connection(void* cls, MHD_Connection* mhd, void** context,
                              MHD_ConnectionNotificationCode code) {
  auto& daemon = *static_cast<HttpServer::Daemon*>(cls);
  HttpServer& server = *daemon.server;
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* connection = new HttpServer::Connection;
    connection->fd = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
    connection->daemon = &daemon;
    connection->mhd = mhd;
    connection->since = Clock::now();
    std::lock_guard lock(server.mutex_);
    connection->id = server.next_id_++;
    if (auto found = server.admitted_.find(connection->fd); found != server.admitted_.end()) {
      connection->spare = found->second.spare;
      server.admitted_.erase(found);
    }
    server.connections_[connection->id] = connection;
    *context = connection;
    return;
  }
  auto* connection = static_cast<HttpServer::Connection*>(*context);
  if (!connection) return;
  {
    std::lock_guard lock(server.mutex_);
    server.connections_.erase(connection->id);
    if (connection->evicted) {
      --server.evicting_;
      --daemon.connections;
    } else {
      server.release({connection->spare, &daemon});
    }
  }
  delete connection;
  server.wake_watcher();
}

void Callbacks::on_completed(void* cls, MHD_Connection*, void** request_context,
                             MHD_RequestTerminationCode) {
  auto* connection = static_cast<HttpServer::Connection*>(*request_context);
  if (!connection) return;
  *request_context = nullptr;
  connection->head_checked = false;
  connection->scraping = false;
  set_phase(*static_cast<HttpServer::Daemon*>(cls)->server, *connection, Phase::kReading);
}

void Callbacks::set_phase(HttpServer& server, HttpServer::Connection& connection, Phase phase) {
  std::lock_guard lock(server.mutex_);
  connection.phase = phase;
  connection.since = Clock::now();
}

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
    set_phase(*daemon.server, *connection, Phase::kHandling);
    return check_head(daemon, *connection, method);
  }
  // A body was never accepted.
  if (*upload_size != 0) return MHD_NO;
  if (connection->scraping) return finish_scrape(*daemon.server, *connection);
  return begin(daemon, *connection, url);
}

// Why the request cannot be served, with its status; null when it can.
const char* Callbacks::refusal(HttpServer::Daemon& daemon, HttpServer::Connection& connection,
                               unsigned& status) {
  MHD_Connection* mhd = connection.mhd;
  status = MHD_HTTP_SERVICE_UNAVAILABLE;
  if (connection.spare) return "too many connections\n";
  std::size_t bytes = 0;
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
  if ((length && std::strcmp(length, "0") != 0) ||
      MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, "Transfer-Encoding")) {
    return "a request body is not accepted\n";
  }
  if (const std::optional<TlsSettings>& tls = daemon.config->tls;
      tls && tls->client_auth != ClientAuth::kNone) {
    auto session = static_cast<gnutls_session_t>(
        MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_GNUTLS_SESSION)->tls_session);
    unsigned certificates = 0;
    gnutls_certificate_get_peers(session, &certificates);
    const bool required =
        tls->client_auth == ClientAuth::kRequireAny || tls->client_auth == ClientAuth::kRequire;
    const bool verified =
        tls->client_auth == ClientAuth::kVerifyIfGiven || tls->client_auth == ClientAuth::kRequire;
    status = MHD_HTTP_FORBIDDEN;
    if (certificates == 0 && required) return "a client certificate is required\n";
    unsigned verdict = 0;
    if (certificates > 0 && verified &&
        (gnutls_certificate_verify_peers2(session, &verdict) < 0 || verdict != 0)) {
      return "the client certificate is not trusted\n";
    }
  }
  return nullptr;
}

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
  if (const char* reason = refusal(daemon, connection, status)) {
    return reply(connection, status, reason, "text/plain; charset=utf-8", true);
  }
  connection.head_checked = true;
  return MHD_YES;
}

MHD_Result Callbacks::begin(HttpServer::Daemon& daemon, HttpServer::Connection& connection,
                            const char* url) {
  HttpServer& server = *daemon.server;
  MHD_Connection* mhd = connection.mhd;
  if (!connection.head_checked) return MHD_NO;
  std::shared_ptr<const WebConfig> config;
  {
    std::lock_guard lock(server.mutex_);
    config = server.config_;
  }
  if (!config->users.empty()) {
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(mhd, &password);
    const bool allowed = user && password && check_password(*config, user, password);
    if (password) {
      explicit_bzero(password, std::strlen(password));
      MHD_free(password);
    }
    if (user) MHD_free(user);
    if (!allowed) {
      MHD_Response* response = MHD_create_response_from_buffer(
          13, const_cast<char*>("unauthorized\n"), MHD_RESPMEM_PERSISTENT);
      MHD_Result queued = MHD_queue_basic_auth_fail_response(mhd, kRealm, response);
      MHD_destroy_response(response);
      set_phase(server, connection, Phase::kSending);
      return queued;
    }
  }
  const std::string_view path = url;
  if (path == "/metrics") return begin_scrape(server, connection);
  if (path == "/")
    return reply(connection, MHD_HTTP_OK, kIndexPage, "text/html; charset=utf-8", false);
  return reply(connection, MHD_HTTP_NOT_FOUND, "not found\n", "text/plain; charset=utf-8", false);
}

MHD_Result Callbacks::begin_scrape(HttpServer& server, HttpServer::Connection& connection) {
  MHD_Connection* mhd = connection.mhd;
  ScrapeQueue::Request& request = connection.request;
  const char* accept = MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, "Accept");
  request.format = negotiate(accept ? accept : "");
  request.deadline =
      Clock::now() +
      scrape_deadline(
          MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, "X-Prometheus-Scrape-Timeout-Seconds"),
          server.limits_.default_scrape_timeout);
  request.wake = [mhd] { MHD_resume_connection(mhd); };
  connection.scraping = true;
  // Suspended first: the answer may come before submit() returns.
  MHD_suspend_connection(mhd);
  bool queued = false;
  {
    std::lock_guard lock(server.mutex_);
    queued = server.queue_.submit(request);
    connection.suspended = queued;
    connection.refused = !queued;
  }
  if (!queued) MHD_resume_connection(mhd);
  server.wake_watcher();
  return MHD_YES;
}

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
  ScrapeQueue::write_answer(connection.request, body);
  connection.request.round.reset();
  return reply(connection, MHD_HTTP_OK, std::move(body), content_type(connection.request.format),
               false);
}

MHD_Result Callbacks::reply(HttpServer::Connection& connection, unsigned status, std::string body,
                            const char* content_type, bool close) {
  auto* owned = new std::string(std::move(body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      owned->size(), owned->data(), [](void* text) { delete static_cast<std::string*>(text); },
      owned);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, content_type);
  if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result queued = MHD_queue_response(connection.mhd, status, response);
  MHD_destroy_response(response);
  set_phase(*connection.daemon->server, connection, Phase::kSending);
  return queued;
}

HttpServer::HttpServer(ScrapeQueue& queue, const ServerLimits& limits, WebConfig config)
    : queue_(queue),
      limits_(limits),
      stop_event_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      watch_event_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      config_(std::make_shared<const WebConfig>(std::move(config))) {}

HttpServer::~HttpServer() {
  stop();
  if (listener_ >= 0) close(listener_);
  close(stop_event_);
  close(watch_event_);
}

std::shared_ptr<HttpServer::Daemon> HttpServer::start_daemon(
    std::shared_ptr<const WebConfig> config, std::string& error) {
  auto daemon = std::make_shared<Daemon>();
  daemon->server = this;
  daemon->config = std::move(config);
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                   MHD_USE_NO_LISTEN_SOCKET;
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemory), nullptr},
      // Only a backstop: admit() keeps to the limits, counting connections being evicted too.
      {MHD_OPTION_CONNECTION_LIMIT,
       static_cast<intptr_t>(2 * limits_.max_connections + limits_.spare_connections + 16),
       nullptr},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Callbacks::on_connection),
       daemon.get()},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Callbacks::on_completed),
       daemon.get()},
      {MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, nullptr},
  };
  if (const std::optional<TlsSettings>& tls = daemon->config->tls) {
    flags |= MHD_USE_TLS;
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(tls->certificate.c_str())});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(tls->key.c_str())});
    options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(tls->priorities.c_str())});
    if (!tls->client_ca.empty()) {
      options.push_back({MHD_OPTION_HTTPS_MEM_TRUST, 0, const_cast<char*>(tls->client_ca.c_str())});
    }
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  daemon->mhd = MHD_start_daemon(flags, 0, nullptr, nullptr, &Callbacks::on_request, daemon.get(),
                                 MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
  if (!daemon->mhd) {
    error = "the HTTP server cannot start";
    return nullptr;
  }
  return daemon;
}

bool HttpServer::bind(const std::string& host, int& port, std::string& error) {
  auto fail = [&](int cause) {
    error = "cannot listen on " + address_text(host, port) + ": " +
            (cause == EADDRINUSE ? std::string("the port is already in use")
                                 : std::string(std::strerror(cause)));
    return false;
  };
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found)) {
    error = "cannot listen on " + address_text(host, port) + ": " + gai_strerror(status);
    return false;
  }
  listener_ = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int cause = errno;
  if (listener_ >= 0) {
    // A restarted exporter binds while old connections linger; no SO_REUSEPORT, so a second
    // exporter cannot share the port unnoticed.
    int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listener_, found->ai_addr, found->ai_addrlen) != 0 || listen(listener_, 128) != 0) {
      cause = errno;
      close(listener_);
      listener_ = -1;
    }
  }
  freeaddrinfo(found);
  if (listener_ < 0) return fail(cause);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  std::lock_guard lock(mutex_);
  daemon_ = start_daemon(config_, error);
  if (!daemon_) return false;
  watcher_ = std::thread([this] { watch(); });
  return true;
}

bool HttpServer::run(std::string& error) {
  pollfd fds[] = {{listener_, POLLIN, 0}, {stop_event_, POLLIN, 0}};
  bool warned = false;
  for (;;) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      error = std::string("waiting for connections failed: ") + std::strerror(errno);
      return false;
    }
    if (fds[1].revents) return true;
    if (!fds[0].revents) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&address), &length,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      warned = false;
      admit(fd, reinterpret_cast<const sockaddr*>(&address), length);
      continue;
    }
    switch (errno) {
      case EAGAIN:
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
      case EPERM:
        break;
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        // Out of descriptors or memory for now: connections wait in the backlog meanwhile.
        if (!warned) {
          std::fprintf(stderr, "probix-exporter: cannot accept a connection for now: %s\n",
                       std::strerror(errno));
          warned = true;
        }
        poll(&fds[1], 1, 100);
        break;
      default:
        error = std::string("accepting connections failed: ") + std::strerror(errno);
        return false;
    }
  }
}

// With the lock held: the place of a connection that has ended.
void HttpServer::release(const Admission& admission) {
  admission.spare ? --spare_ : --regular_;
  --admission.daemon->connections;
}

void HttpServer::admit(int fd, const sockaddr* address, socklen_t length) {
  std::shared_ptr<Daemon> daemon;
  bool spare = false;
  {
    std::lock_guard lock(mutex_);
    // The socket number is free again: the daemon closed the connection it was before starting
    // it (the library does that when it cannot take it), so its place is free too.
    if (auto stale = admitted_.find(fd); stale != admitted_.end()) {
      release(stale->second);
      admitted_.erase(stale);
    }
    Connection* oldest = nullptr;
    if (regular_ >= limits_.max_connections && evicting_ < limits_.max_connections) {
      // The place of the connection that has waited longest for a request: idle ones give
      // way, so that held-open connections cannot lock scrapes out.
      for (auto& [id, connection] : connections_) {
        if (connection->spare || connection->evicted || connection->closing ||
            connection->phase != Phase::kReading) {
          continue;
        }
        if (!oldest || connection->since < oldest->since) oldest = connection;
      }
    }
    if (stopping_) {
      close(fd);
      return;
    } else if (regular_ < limits_.max_connections) {
      ++regular_;
    } else if (oldest) {
      oldest->evicted = true;
      oldest->closing = true;
      ++evicting_;
      shutdown(oldest->fd, SHUT_RDWR);
    } else if (spare_ < limits_.spare_connections) {
      ++spare_;
      spare = true;
    } else {
      close(fd);
      return;
    }
    daemon = daemon_;
    admitted_[fd] = {spare, daemon.get()};
    ++daemon->connections;
  }
  if (MHD_add_connection(daemon->mhd, fd, address, length) == MHD_YES) return;
  // The library closed the socket.
  std::lock_guard lock(mutex_);
  if (auto found = admitted_.find(fd); found != admitted_.end()) {
    release(found->second);
    admitted_.erase(found);
  }
}

void HttpServer::wake_watcher() {
  signal_event(watch_event_);
}

// Closes the connections past their deadline, times out the scrapes past theirs, drops the
// scrapes whose client went away, and stops the daemons of an old configuration once drained.
void HttpServer::watch() {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> ids;
  std::vector<MHD_Connection*> dropped;
  for (;;) {
    fds.assign({{stop_event_, POLLIN, 0}, {watch_event_, POLLIN, 0}});
    ids.clear();
    Clock::time_point now = Clock::now();
    Clock::time_point next = now + std::chrono::seconds(5);
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, connection] : connections_) {
        if (connection->suspended) {
          // Only a hang-up is asked for: a pipelined request behind this one waits its turn.
          fds.push_back({connection->fd, POLLRDHUP, 0});
          ids.push_back(id);
        }
        if (connection->closing || connection->phase == Phase::kHandling) continue;
        Clock::time_point due =
            connection->since + (connection->phase == Phase::kReading ? limits_.request_deadline
                                                                      : limits_.send_deadline);
        if (due <= now) {
          connection->closing = true;
          shutdown(connection->fd, SHUT_RDWR);
        } else {
          next = std::min(next, due);
        }
      }
    }
    if (std::optional<Clock::time_point> scrape = queue_.expire(now))
      next = std::min(next, *scrape);
    stop_retired(false);

    auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait.count(), 0)));
    if (fds[0].revents) return;
    if (fds[1].revents) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t got = read(watch_event_, &count, sizeof count);
    }
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) continue;
        auto found = connections_.find(ids[i - 2]);
        if (found == connections_.end() || !found->second->suspended) continue;
        Connection& connection = *found->second;
        if (!queue_.drop(connection.request)) continue;
        connection.suspended = false;
        dropped.push_back(connection.mhd);
      }
    }
    // Resumed only to be closed: the library notices the hang-up itself.
    for (MHD_Connection* connection : dropped) MHD_resume_connection(connection);
    dropped.clear();
  }
}

void HttpServer::stop_retired(bool all) {
  std::vector<std::shared_ptr<Daemon>> done;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(retired_, [&](std::shared_ptr<Daemon>& daemon) {
      if (!all && daemon->connections > 0) return false;
      done.push_back(std::move(daemon));
      return true;
    });
  }
  for (auto& daemon : done) MHD_stop_daemon(daemon->mhd);
}

bool HttpServer::reconfigure(WebConfig config, std::string& error) {
  auto shared = std::make_shared<const WebConfig>(std::move(config));
  std::shared_ptr<Daemon> daemon = start_daemon(shared, error);
  if (!daemon) return false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      MHD_stop_daemon(daemon->mhd);
      return true;
    }
    config_ = shared;
    retired_.push_back(std::move(daemon_));
    daemon_ = std::move(daemon);
  }
  wake_watcher();
  return true;
}

void HttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  signal_event(stop_event_);
  if (watcher_.joinable()) watcher_.join();
  // Every scrape has been answered by the queue's stop(), so no connection is left suspended.
  stop_retired(true);
  std::shared_ptr<Daemon> daemon;
  {
    std::lock_guard lock(mutex_);
    daemon = std::move(daemon_);
  }
  if (daemon) MHD_stop_daemon(daemon->mhd);
}

std::string address_text(const std::string& host, int port) {
  bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace probix::exporter
