// Telling when the mount table changes without reading it: the kernel flags
// /proc/self/mountinfo with POLLPRI after every mount and unmount (proc(5)). A thread waits for
// that flag, so that a reader pays one atomic load for it rather than a system call.
#pragma once

#include <atomic>
#include <thread>

namespace probix {

class MountWatch {
 public:
  // `start` false (a captured tree, whose mountinfo is a plain file that cannot be waited on)
  // leaves the watch off. Without its descriptors or its thread (EMFILE, EAGAIN) it is off too;
  // nothing of it is left open and no exception leaves the constructor.
  explicit MountWatch(bool start);
  ~MountWatch();
  MountWatch(const MountWatch&) = delete;
  MountWatch& operator=(const MountWatch&) = delete;

  // Whether the thread flags every change (else the table must be compared). Turns false for good
  // when waiting fails.
  bool watching() const { return watching_.load(std::memory_order_acquire); }
  // Whether a change was flagged since the last take_change(); true before the first.
  bool changed() const { return changed_.load(std::memory_order_acquire); }
  // changed(), and clears the flag.
  bool take_change() { return changed_.exchange(false, std::memory_order_acq_rel); }

 private:
  void close_descriptors();
  void watch();

  int mountinfo_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> changed_{true};
  std::atomic<bool> watching_{false};
  std::thread watcher_;
};

}  // namespace probix
