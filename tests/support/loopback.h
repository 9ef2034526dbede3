// TCP ports on the loopback address for tests of programs that listen or connect.
#pragma once

namespace probix::testing {

// A port that was free when asked: the kernel's choice for a socket bound and closed again.
int free_port();

// A socket listening on 127.0.0.1 at a port of the kernel's choice. Connections wait in its
// backlog, accepted by the kernel and never answered, until it closes at the end of the scope.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog);
  ~LoopbackListener() { close(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // 0 when the socket could not be made to listen.
  int port() const { return port_; }
  void close();

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace probix::testing
