#include "machine/drives/volume_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace probix {

namespace {

// The helper's answer: one write of less than PIPE_BUF bytes, so it arrives whole or not at all.
struct Answer {
  int error = 0;  // errno of statvfs; 0 when it answered
  struct statvfs fs {};
};

// The helper is a copy of a process that may run many threads, some of which held locks (the
// allocator's among them) at the fork: it may only make async-signal-safe calls until _exit.
// It keeps no descriptor but its pipe, so that it holds no socket, terminal or pipe of the caller
// open (a shell reading the caller's output would wait for the helper otherwise).
void keep_only(int fd) {
  if ((fd == 0 || close_range(0, fd - 1, 0) == 0) && close_range(fd + 1, ~0u, 0) == 0) return;
  const long limit = sysconf(_SC_OPEN_MAX);
  for (int other = 0; other < (limit > 0 && limit < 65536 ? limit : 65536); ++other) {
    if (other != fd) close(other);
  }
}

[[noreturn]] void serve(const char* path, int out) {
  keep_only(out);
  Answer answer;
  if (::statvfs(path, &answer.fs) != 0) answer.error = errno;
  // Nobody reads once the caller has let the helper go: the write fails or raises SIGPIPE, and
  // the helper ends either way.
  [[maybe_unused]] ssize_t written = write(out, &answer, sizeof answer);
  _exit(0);
}

// Starts the helper as a grandchild: its parent ends at once and is reaped here, so the helper's
// parent is the system's reaper, which reaps it whenever its read returns.
bool start_helper(const char* path, int out) {
  const pid_t middle = fork();
  if (middle < 0) return false;
  if (middle == 0) {
    const pid_t helper = fork();
    if (helper == 0) serve(path, out);
    _exit(helper < 0 ? 1 : 0);
  }
  int status = 0;
  while (waitpid(middle, &status, 0) < 0) {
    // Reaped elsewhere (a SIGCHLD handler of the program): the pipe tells whether it answered.
    if (errno != EINTR) return true;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits for `fd` to be readable (or closed) until `deadline`.
bool readable_by(int fd, VolumeHelper::Clock::time_point deadline) {
  struct pollfd wait = {fd, POLLIN, 0};
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - VolumeHelper::Clock::now());
    int ready = poll(&wait, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready > 0) return true;
    if (ready == 0 && VolumeHelper::Clock::now() >= deadline) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

VolumeHelper::~VolumeHelper() {
  if (abandoned_ >= 0) close(abandoned_);
}

HelperRead VolumeHelper::statvfs(const char* path, struct statvfs& fs, bool& ok,
                                 Clock::time_point deadline) {
  std::unique_lock lock(mutex_, std::defer_lock);
  // Another caller's read goes first, within this caller's own deadline.
  if (!lock.try_lock_until(deadline)) return HelperRead::kMissed;
  if (abandoned_still_waits()) return HelperRead::kStuck;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return HelperRead::kNoProcess;
  const bool started = start_helper(path, pipe_fds[1]);
  close(pipe_fds[1]);
  if (!started) {
    close(pipe_fds[0]);
    return HelperRead::kNoProcess;
  }
  if (!readable_by(pipe_fds[0], deadline)) {
    abandoned_ = pipe_fds[0];
    return HelperRead::kMissed;
  }
  Answer answer;
  ok = read(pipe_fds[0], &answer, sizeof answer) == sizeof answer && answer.error == 0;
  if (ok) fs = answer.fs;
  close(pipe_fds[0]);
  return HelperRead::kDone;
}

bool VolumeHelper::stuck() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  // A read under way may yet miss its deadline: the volume counts as stuck meanwhile.
  return !lock.owns_lock() || abandoned_still_waits();
}

// The abandoned helper's answer, or the end of its pipe, says its read returned.
bool VolumeHelper::abandoned_still_waits() {
  if (abandoned_ < 0) return false;
  struct pollfd wait = {abandoned_, POLLIN, 0};
  if (poll(&wait, 1, 0) == 0) return true;
  close(abandoned_);
  abandoned_ = -1;
  return false;
}

}  // namespace probix
