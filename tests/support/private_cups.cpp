#include "private_cups.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "test_support.h"

namespace probix::testing {

namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kLpadmin = "/usr/sbin/lpadmin";

// In a child about to exec: stdout and stderr to /dev/null.
void silence_output() {
  int null = open("/dev/null", O_WRONLY);
  if (null < 0) return;
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  close(null);
}

// Runs a program with CUPS_SERVER set; its exit status, or -1.
int run_with_server(const std::string& server, const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv("CUPS_SERVER", server.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    silence_output();
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string tail_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) {
    if (line.starts_with("E ")) last = line;
  }
  return last;
}

}  // namespace

PrivateCupsScheduler::PrivateCupsScheduler(const std::vector<std::string>& queues) {
  if (access(kCupsd, X_OK) != 0 || access(kLpadmin, X_OK) != 0) {
    failure_ =
        "cupsd or lpadmin is not installed (scripts/install-deps installs cups-daemon and "
        "cups-client)";
    return;
  }
  static int serial = 0;
  dir_ = temp_dir() / ("cups-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
  std::error_code error;
  for (const char* sub : {"", "spool", "cache", "state", "log"}) {
    std::filesystem::create_directories(dir_ / sub, error);
    std::filesystem::permissions(dir_ / sub, std::filesystem::perms::all, error);
  }
  {
    std::ofstream conf(dir_ / "cupsd.conf");
    conf << "Listen " << socket() << "\nLogLevel warn\n"
         << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
         << "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
         << "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n"
         << "</Policy>\n";
    std::ofstream files(dir_ / "cups-files.conf");
    files << "ServerRoot " << dir_.string() << "\nRequestRoot " << (dir_ / "spool").string()
          << "\nTempDir " << (dir_ / "spool").string() << "\nCacheDir " << (dir_ / "cache").string()
          << "\nStateDir " << (dir_ / "state").string() << "\nAccessLog "
          << (dir_ / "log/access_log").string() << "\nErrorLog "
          << (dir_ / "log/error_log").string() << "\nPageLog " << (dir_ / "log/page_log").string()
          << "\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nFileDevice Yes\n"
          << "Sandboxing Relaxed\n";
  }
  pid_ = fork();
  if (pid_ == 0) {
    silence_output();
    std::string conf = (dir_ / "cupsd.conf").string();
    std::string files = (dir_ / "cups-files.conf").string();
    execl(kCupsd, kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
    _exit(127);
  }
  if (pid_ < 0) {
    failure_ = "cannot start cupsd";
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(socket())) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      failure_ = "cupsd stopped at start: " + tail_of(dir_ / "log/error_log");
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      failure_ = "cupsd did not open its socket: " + tail_of(dir_ / "log/error_log");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const std::string& queue : queues) {
    if (run_with_server(socket(), {kLpadmin, "-p", queue, "-E", "-v", "file:///dev/null"}) != 0) {
      failure_ = "lpadmin could not add queue " + queue + ": " + tail_of(dir_ / "log/error_log");
      return;
    }
  }
}

PrivateCupsScheduler::~PrivateCupsScheduler() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::error_code error;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, error);
}

ScopedCupsServer::ScopedCupsServer(const std::string& server) {
  if (const char* value = std::getenv("CUPS_SERVER")) {
    had_ = true;
    previous_ = value;
  }
  setenv("CUPS_SERVER", server.c_str(), 1);
}

ScopedCupsServer::~ScopedCupsServer() {
  if (had_) {
    setenv("CUPS_SERVER", previous_.c_str(), 1);
  } else {
    unsetenv("CUPS_SERVER");
  }
}

}  // namespace probix::testing
