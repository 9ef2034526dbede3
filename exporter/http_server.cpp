// The HTTP server's connections (http_server.h): admitting each connection within the limits
// (evicting the longest idle one), the deadlines of connections and scrapes, and the daemons of
// each web configuration. Where it listens is listening.cpp; what a request is answered is
// http_requests.cpp.
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "http_connection.h"

namespace probix::exporter {

namespace {

// The library's memory for one connection; it bounds a request head far past the limits that
// http_requests.cpp refuses a head for.
constexpr std::size_t kConnectionMemory = 32 * 1024;
// Password checks waiting for bcrypt; past them a request is refused unchecked (503), so that a
// flood of guesses queues no more work than this.
constexpr std::size_t kMaxPasswordChecksWaiting = 32;

void signal_event(int fd) {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
}

}  // namespace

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
    if (const std::optional<TlsSettings>& tls = daemon.config->tls) {
      prepare_client_auth(mhd, *tls);
    }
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

// The handshake asks for a client certificate as the configuration says, and checks it before
// it completes: a client without a certificate that is required, or with one that does not
// verify, gets no TLS session at all.
void Callbacks::prepare_client_auth(MHD_Connection* mhd, const TlsSettings& tls) {
  auto session = static_cast<gnutls_session_t>(
      MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_GNUTLS_SESSION)->tls_session);
  if (!session) return;
  if (tls.client_auth == ClientAuth::kNone) {
    gnutls_certificate_server_set_request(session, GNUTLS_CERT_IGNORE);
    return;
  }
  // Asked for, not required, in GnuTLS's terms: verify_client() refuses a missing one itself,
  // where the refusal can be counted.
  gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUEST);
  gnutls_session_set_verify_function(session, &verify_client);
}

namespace {

// True when the peer's certificate carries one of `allowed` as a subject alternative name.
bool name_allowed(gnutls_session_t session, const std::vector<std::string>& allowed) {
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  if (!chain || count == 0) return false;
  gnutls_x509_crt_t certificate = nullptr;
  gnutls_x509_crt_init(&certificate);
  bool found = false;
  if (gnutls_x509_crt_import(certificate, &chain[0], GNUTLS_X509_FMT_DER) == 0) {
    for (unsigned i = 0; !found; ++i) {
      char name[1024];
      std::size_t size = sizeof name - 1;
      const int type = gnutls_x509_crt_get_subject_alt_name(certificate, i, name, &size, nullptr);
      if (type == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
      if (type < 0) continue;
      std::string text(name, size);
      if (type == GNUTLS_SAN_IPADDRESS) {
        char address[INET6_ADDRSTRLEN] = "";
        inet_ntop(size == 16 ? AF_INET6 : AF_INET, name, address, sizeof address);
        text = address;
      }
      for (const std::string& candidate : allowed) found = found || candidate == text;
    }
  }
  gnutls_x509_crt_deinit(certificate);
  return found;
}

}  // namespace

int Callbacks::verify_client(gnutls_session_t session) {
  // libmicrohttpd keeps its connection as the session's pointer.
  auto* mhd = static_cast<MHD_Connection*>(gnutls_session_get_ptr(session));
  const MHD_ConnectionInfo* info =
      mhd ? MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT) : nullptr;
  auto* connection = info ? static_cast<HttpServer::Connection*>(info->socket_context) : nullptr;
  if (!connection) return -1;
  const TlsSettings& tls = *connection->daemon->config->tls;
  ServerCounters& counters = connection->daemon->server->counters_;
  const bool required =
      tls.client_auth == ClientAuth::kRequireAny || tls.client_auth == ClientAuth::kRequire;
  const bool verified =
      tls.client_auth == ClientAuth::kVerifyIfGiven || tls.client_auth == ClientAuth::kRequire;
  unsigned certificates = 0;
  gnutls_certificate_get_peers(session, &certificates);
  // The library closes a connection whose handshake fails without a word: the alert tells
  // the client why, as the toolkit's would ("tls: certificate required").
  auto refuse = [&](std::atomic<std::uint64_t>& count, gnutls_alert_description_t alert) {
    ++count;
    gnutls_alert_send(session, GNUTLS_AL_FATAL, alert);
    return -1;
  };
  if (certificates == 0) {
    return required ? refuse(counters.certificate_missing, GNUTLS_A_CERTIFICATE_REQUIRED) : 0;
  }
  if (!verified) return 0;
  // Chained to a client CA, in its dates, and fit for a TLS client, as the toolkit asks.
  gnutls_typed_vdata_st purpose{
      GNUTLS_DT_KEY_PURPOSE_OID,
      reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_CLIENT)), 0};
  unsigned verdict = 0;
  if (gnutls_certificate_verify_peers(session, &purpose, 1, &verdict) < 0 || verdict != 0) {
    return refuse(counters.certificate_untrusted, verdict & GNUTLS_CERT_EXPIRED
                                                      ? GNUTLS_A_CERTIFICATE_EXPIRED
                                                      : GNUTLS_A_BAD_CERTIFICATE);
  }
  if (!tls.allowed_sans.empty() && !name_allowed(session, tls.allowed_sans)) {
    return refuse(counters.certificate_name_refused, GNUTLS_A_BAD_CERTIFICATE);
  }
  return 0;
}

void Callbacks::on_completed(void* cls, MHD_Connection*, void** request_context,
                             MHD_RequestTerminationCode) {
  auto* connection = static_cast<HttpServer::Connection*>(*request_context);
  if (!connection) return;
  *request_context = nullptr;
  connection->head_checked = false;
  connection->scraping = false;
  connection->auth = HttpServer::Connection::Auth::kUnchecked;
  set_phase(*static_cast<HttpServer::Daemon*>(cls)->server, *connection, Phase::kReading);
}

void Callbacks::set_phase(HttpServer& server, HttpServer::Connection& connection, Phase phase) {
  std::lock_guard lock(server.mutex_);
  connection.phase = phase;
  connection.since = Clock::now();
}

HttpServer::HttpServer(ScrapeQueue& queue, const ServerLimits& limits, ServerSettings settings,
                       WebConfig config)
    : queue_(queue),
      limits_(limits),
      settings_(std::move(settings)),
      passwords_(counters_, kMaxPasswordChecksWaiting),
      config_signature_(files_signature(config.files)),
      stop_event_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      watch_event_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      config_(std::make_shared<const WebConfig>(std::move(config))) {}

HttpServer::~HttpServer() {
  stop();
  for (int listener : listeners_) close(listener);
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

bool HttpServer::start(std::string& error) {
  std::lock_guard lock(mutex_);
  daemon_ = start_daemon(config_, error);
  if (!daemon_) return false;
  watcher_ = std::thread([this] { watch(); });
  return true;
}

bool HttpServer::run(std::string& error) {
  std::vector<pollfd> fds;
  fds.push_back({stop_event_, POLLIN, 0});
  for (int listener : listeners_) fds.push_back({listener, POLLIN, 0});
  bool warned = false;
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
      error = std::string("waiting for connections failed: ") + std::strerror(errno);
      return false;
    }
    if (fds[0].revents) return true;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      int fd = accept4(fds[i].fd, reinterpret_cast<sockaddr*>(&address), &length,
                       SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        warned = false;
        reload_web_config();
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
          poll(&fds[0], 1, 100);
          break;
        default:
          error = std::string("accepting connections failed: ") + std::strerror(errno);
          return false;
      }
    }
  }
}

void HttpServer::reload_web_config(bool always) {
  if (settings_.web_config_file.empty()) return;
  std::vector<std::string> files;
  {
    std::lock_guard lock(mutex_);
    files = config_->files;
  }
  if (files.empty()) files.push_back(settings_.web_config_file);
  std::lock_guard reload_lock(reload_mutex_);
  std::string signature = files_signature(files);
  if (signature == config_signature_ && !always) return;
  config_signature_ = std::move(signature);
  std::string reason;
  std::optional<WebConfig> fresh = load_web_config(settings_.web_config_file, reason);
  // An empty file is plain HTTP at start; met later it is far more likely a file caught while
  // being rewritten than a wish to drop TLS and passwords.
  std::error_code error;
  if (fresh && std::filesystem::file_size(settings_.web_config_file, error) == 0 && !error) {
    fresh.reset();
    reason = settings_.web_config_file + ": empty (an empty file is taken only at start)";
  }
  if (fresh) {
    // Taken from what was read, so that a file written while it was read is read again.
    config_signature_ = files_signature(fresh->files);
    for (const std::string& note : fresh->notes) {
      std::fprintf(stderr, "probix-exporter: %s\n", note.c_str());
    }
  }
  if (fresh && reconfigure(std::move(*fresh), reason)) {
    std::fprintf(stderr, "probix-exporter: read %s again\n", settings_.web_config_file.c_str());
  } else {
    std::fprintf(stderr, "probix-exporter: %s; the previous web configuration stays\n",
                 reason.c_str());
  }
  std::fflush(stderr);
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
  // Connections waiting for a password check are resumed, refused, before their daemon stops.
  passwords_.stop();
  // Every scrape has been answered by the queue's stop(), so no connection is left suspended.
  stop_retired(true);
  std::shared_ptr<Daemon> daemon;
  {
    std::lock_guard lock(mutex_);
    daemon = std::move(daemon_);
  }
  if (daemon) MHD_stop_daemon(daemon->mhd);
}

}  // namespace probix::exporter
