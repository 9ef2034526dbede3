// The statvfs of a volume served from outside the kernel, read by a helper process within a
// deadline (docs/drives.md).
//
// A thread blocked in such a read cannot be interrupted, and it holds its whole process at exit
// until the read returns. A process can be left behind: the helper is forked twice, so that its
// parent is the system's reaper and not the caller, and a helper that misses the deadline is
// abandoned. The volume is stuck while that helper still waits: later reads fail at once, and no
// second helper is started for it.
#pragma once

#include <sys/statvfs.h>

#include <chrono>
#include <mutex>

namespace probix {

enum class HelperRead {
  kDone,       // the helper answered in time; `ok` and `fs` hold its answer
  kMissed,     // no answer by the deadline: the helper is abandoned, the volume is stuck
  kStuck,      // an abandoned helper still waits: nothing was asked
  kNoProcess,  // no process could be started (EAGAIN, ENOMEM): nothing was asked
};

// One per volume.
class VolumeHelper {
 public:
  using Clock = std::chrono::steady_clock;

  VolumeHelper() = default;
  // An abandoned helper is let go: its answer goes nowhere, and it ends once its read returns.
  ~VolumeHelper();
  VolumeHelper(const VolumeHelper&) = delete;
  VolumeHelper& operator=(const VolumeHelper&) = delete;

  // statvfs(path) in a helper process. Callers of one volume take turns, each within its own
  // deadline.
  HelperRead statvfs(const char* path, struct statvfs& fs, bool& ok, Clock::time_point deadline);

  // Whether a helper that missed its deadline has not answered yet.
  bool stuck();

 private:
  bool abandoned_still_waits();

  std::timed_mutex mutex_;
  int abandoned_ = -1;  // the read end of the abandoned helper's pipe
};

}  // namespace probix
