// The HTTP server's connections (http_server.h): listening, admitting each connection within the
// limits (evicting the longest idle one), the deadlines of connections and scrapes, and the
// daemons of each web configuration. What a request is answered is http_requests.cpp.
#include "http_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "http_connection.h"

namespace probix::exporter {

namespace {

// The library's memory for one connection; it bounds a request head far past the limits that
// http_requests.cpp refuses a head for.
constexpr std::size_t kConnectionMemory = 32 * 1024;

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
