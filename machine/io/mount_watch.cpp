/*
 * Learns of mount table changes without reading the table: a thread polls /proc/self/mountinfo for
 * POLLPRI and an eventfd for POLLIN. Readers see only the two atomics, changed_ and watching_. The
 * destructor wakes the thread through the eventfd and joins it before closing either descriptor,
 * so the thread never polls a closed one.
 */
#include "machine/io/mount_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace probix {

MountWatch::MountWatch(bool start) {
  if (!start) return;
  mountinfo_fd_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (mountinfo_fd_ >= 0 && wake_fd_ >= 0) {
    // Set before the thread starts, so the thread's own store of false after a failed poll cannot
    // be overwritten by this one.
    watching_.store(true, std::memory_order_release);
    try {
      watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
      watching_.store(false, std::memory_order_release);
    }
  }
  // Covers each way of not starting, such as mountinfo opening but eventfd failing: whatever did
  // open is closed here.
  if (!watcher_.joinable()) close_descriptors();
}

MountWatch::~MountWatch() {
  if (watcher_.joinable()) {
    std::uint64_t one = 1;
    // Retried on EINTR: without the write the eventfd never turns readable and join would wait for
    // ever.
    while (write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    watcher_.join();
  }
  close_descriptors();
}

void MountWatch::close_descriptors() {
  if (wake_fd_ >= 0) close(wake_fd_);
  if (mountinfo_fd_ >= 0) close(mountinfo_fd_);
  wake_fd_ = mountinfo_fd_ = -1;
}

// Runs on the watcher thread until the watch goes. If waiting fails, readers fall back to
// comparing the table.
void MountWatch::watch() {
  struct pollfd fds[2] = {{mountinfo_fd_, POLLPRI, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Shutdown returns without clearing watching_; only a poll failure turns it off.
    if (fds[1].revents & POLLIN) return;
    if ((fds[0].revents | fds[1].revents) & POLLNVAL) break;
    if (fds[0].revents & (POLLPRI | POLLERR)) changed_.store(true, std::memory_order_release);
  }
  watching_.store(false, std::memory_order_release);
}

}  // namespace probix
