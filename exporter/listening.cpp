// Where the HTTP server listens (http_server.h): the sockets it binds for each listen address, or
// the ones systemd passed it, and how an address is written.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstring>

#include "http_server.h"

namespace probix::exporter {

namespace {

// Opens a nonblocking, close-on-exec stream socket for one resolved address, then binds it and
// listens with a backlog of 128. It returns the descriptor, or -1 with the errno of the step that
// failed left in `cause`.
int listen_on(const addrinfo& where, int& cause) {
  int fd = socket(where.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  cause = errno;
  if (fd < 0) return -1;
  // A restarted exporter binds while old connections linger; no SO_REUSEPORT, so a second
  // exporter cannot share the port unnoticed.
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The unspecified IPv6 address takes IPv4 connections too, as Go's ":PORT" does.
  int no = 0;
  if (where.ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  // errno is read before close() so that closing cannot overwrite the reason reported by bind() or
  // listen().
  if (::bind(fd, where.ai_addr, where.ai_addrlen) != 0 || listen(fd, 128) != 0) {
    cause = errno;
    close(fd);
    return -1;
  }
  return fd;
}

// Where a listening socket listens.
ListenAddress address_of(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // Asks the kernel for the bound address, which is how a port of 0 learns the port actually
  // taken. Any family other than IPv6 is read as IPv4.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  char host[INET6_ADDRSTRLEN] = "";
  ListenAddress result;
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    result.port = ntohs(v6.sin6_port);
  } else {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
    result.port = ntohs(v4.sin_port);
  }
  result.host = host;
  return result;
}

}  // namespace

// Resolves each address in turn, opens a socket on it, records the socket and writes back the real
// port. The first address that fails ends the loop with its reason. After every address succeeds,
// start() runs.
bool HttpServer::bind(std::vector<ListenAddress>& addresses, std::string& error) {
  for (ListenAddress& address : addresses) {
    auto fail = [&](int cause) {
      error = "cannot listen on " + address_text(address) + ": " +
              (cause == EADDRINUSE ? std::string("the port is already in use")
                                   : std::string(std::strerror(cause)));
      return false;
    };
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    // An empty host with AI_PASSIVE and no host name resolves to the unspecified IPv6 address,
    // which listen_on opens to IPv4 as well. A given host may resolve to either family.
    hints.ai_family = address.host.empty() ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const char* host = address.host.empty() ? nullptr : address.host.c_str();
    if (int status = getaddrinfo(host, std::to_string(address.port).c_str(), &hints, &found)) {
      if (address.host.empty()) {
        // No IPv6 here: every IPv4 address.
        hints.ai_family = AF_INET;
        status = getaddrinfo(host, std::to_string(address.port).c_str(), &hints, &found);
      }
      if (status) {
        error = "cannot listen on " + address_text(address) + ": " + gai_strerror(status);
        return false;
      }
    }
    int cause = 0;
    // Only the first result of getaddrinfo is tried.
    int fd = listen_on(*found, cause);
    // A kernel without IPv6 can resolve the IPv6 address and still refuse the socket with
    // EAFNOSUPPORT. The address is then resolved again as every IPv4 address.
    if (fd < 0 && address.host.empty() && cause == EAFNOSUPPORT) {
      freeaddrinfo(found);
      hints.ai_family = AF_INET;
      if (getaddrinfo(nullptr, std::to_string(address.port).c_str(), &hints, &found) == 0) {
        fd = listen_on(*found, cause);
      } else {
        // Nulled so the list is not freed again below; fd stays -1 and the EAFNOSUPPORT cause is
        // reported.
        found = nullptr;
      }
    }
    if (found) freeaddrinfo(found);
    if (fd < 0) return fail(cause);
    listeners_.push_back(fd);
    // Replaces a requested port of 0 with the port the kernel chose, so the caller prints the real
    // one.
    address.port = address_of(fd).port;
  }
  return start(error);
}

bool HttpServer::adopt_systemd_sockets(std::vector<ListenAddress>& addresses, std::string& error) {
  // Counts the descriptors systemd passed, starting at SD_LISTEN_FDS_START. The argument 1 also
  // removes the LISTEN_ variables from the environment.
  const int count = sd_listen_fds(1);
  if (count <= 0) {
    error = "--web.systemd-socket: systemd passed no socket (LISTEN_FDS)";
    return false;
  }
  addresses.clear();
  for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) {
    if (sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0) {
      error = "--web.systemd-socket: descriptor " + std::to_string(fd) +
              " is not a listening stream socket";
      return false;
    }
    // Passed sockets lack the flags listen_on sets itself, so close-on-exec and nonblocking are
    // added here to match.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    listeners_.push_back(fd);
    addresses.push_back(address_of(fd));
  }
  return start(error);
}

std::string address_text(const ListenAddress& address) {
  return address_text(address.host, address.port);
}

std::string address_text(const std::string& host, int port) {
  bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace probix::exporter
