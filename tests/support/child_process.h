// A program run by a test as a child process, its output kept in files of the test's temporary
// folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace probix::testing {

// The whole file; empty when it cannot be read.
std::string read_all(const std::filesystem::path& path);

class ChildProcess {
 public:
  // Starts `program` with `args`, this process's environment with `env_changes` ("NAME=value",
  // each replacing its variable) and standard input from `stdin_file` (/dev/null by default).
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env_changes = {},
               const std::string& stdin_file = "");
  // A child still running is killed.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const;
  std::string out() const { return read_all(out_); }
  std::string err() const { return read_all(err_); }

  // How long finish() waits before it kills the child: within ctest's timeout of a test.
  static constexpr std::chrono::seconds kFinishDeadline{90};

  // The exit status (128 + signal for a signal), after `signal` if one is given; -1 when the
  // program could not be started. A child still running at the deadline is killed (128 + 9).
  int finish(int signal = 0);

 private:
  pid_t pid_ = 0;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

}  // namespace probix::testing
