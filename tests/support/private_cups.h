// A CUPS scheduler of the test's own: cupsd on a socket in a temporary folder, with queues that
// print to /dev/null. Clients reach it by CUPS_SERVER (ScopedCupsServer).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace probix::testing {

class PrivateCupsScheduler {
 public:
  explicit PrivateCupsScheduler(const std::vector<std::string>& queues);
  ~PrivateCupsScheduler();
  PrivateCupsScheduler(const PrivateCupsScheduler&) = delete;
  PrivateCupsScheduler& operator=(const PrivateCupsScheduler&) = delete;

  // Why the scheduler is not running (cupsd missing, or it would not start); empty when it runs.
  const std::string& failure() const { return failure_; }
  std::string socket() const { return (dir_ / "cups.sock").string(); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string failure_;
};

// Sets CUPS_SERVER for a scope and restores what it was.
class ScopedCupsServer {
 public:
  explicit ScopedCupsServer(const std::string& server);
  ~ScopedCupsServer();
  ScopedCupsServer(const ScopedCupsServer&) = delete;
  ScopedCupsServer& operator=(const ScopedCupsServer&) = delete;

 private:
  bool had_ = false;
  std::string previous_;
};

}  // namespace probix::testing
