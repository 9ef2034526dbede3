#include "http_server.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <httplib.h>

namespace probix::exporter {

HttpServer::HttpServer(ScrapeQueue& queue) : server_(std::make_unique<httplib::Server>()) {
  // SO_REUSEADDR lets a restarted exporter bind while old connections linger; the library's
  // default SO_REUSEPORT would also let a second exporter share the port unnoticed.
  server_->set_socket_options([](socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_->Get("/metrics", [&queue](const httplib::Request& request, httplib::Response& response) {
    Format format = negotiate(request.get_header_value("Accept"));
    std::optional<std::string> body = queue.request(format);
    if (!body) {
      response.status = 503;
      response.set_content("the exporter is stopping\n", "text/plain; charset=utf-8");
      return;
    }
    response.set_content(std::move(*body), content_type(format));
  });
  server_->Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(
        "<html><head><title>probix exporter</title></head><body><h1>probix exporter</h1>"
        "<p><a href=\"/metrics\">Metrics</a></p></body></html>\n",
        "text/html; charset=utf-8");
  });
}

HttpServer::~HttpServer() = default;

bool HttpServer::bind(const std::string& host, int& port, std::string& error) {
  errno = 0;
  bool bound = false;
  if (port == 0) {
    int taken = server_->bind_to_any_port(host);
    if (taken > 0) {
      port = taken;
      bound = true;
    }
  } else {
    bound = server_->bind_to_port(host, port);
  }
  if (bound) return true;
  int cause = errno;
  error = "cannot listen on " + address_text(host, port) + ": " +
          (cause == EADDRINUSE ? std::string("the port is already in use")
           : cause != 0        ? std::string(std::strerror(cause))
                               : std::string("the address cannot be used"));
  return false;
}

void HttpServer::run() {
  server_->listen_after_bind();
}

void HttpServer::stop() {
  server_->stop();
}

std::string address_text(const std::string& host, int port) {
  bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace probix::exporter
