// Settling the write-ahead log at exit, so that the next process to open the file alone does not
// read all of it.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "registry/hive_shared.h"

namespace probix::registry {

// When the last process holding the file lets go, SQLite moves its write-ahead log into the file
// and deletes it; this connection is never closed, so the log would stay, and the next process
// to open the file alone would read all of it to rebuild its index (hundreds of kilobytes after
// a registration). At exit, a process that may write the file moves the log in and empties it,
// without waiting: while another process reads or writes, the log is left to it.
void Hive::settle_log() {
  std::unique_lock lock(mutex, std::try_to_lock);
  if (!lock.owns_lock() || !db_ || read_only_ || stand_in_ ||
      std::strcmp(rules_.journal_mode, "WAL") != 0) {
    return;
  }
  if (forks_seen_ != g_forks.load(std::memory_order_relaxed)) return;  // the parent's connection
  struct stat log;
  if (::stat((path_ + "-wal").c_str(), &log) != 0 || log.st_size == 0) return;
  sqlite3_busy_timeout(db_, 0);
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

void settle_logs_at_exit() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    std::atexit([] {
      hive(Store::kUser).settle_log();
      hive(Store::kMachine).settle_log();
    });
  });
}

}  // namespace probix::registry
