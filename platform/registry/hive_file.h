// The FILE behind the persistent hives (docs/registry.md, "The registry file"): where each store's
// file is, creating it atomically beside its final name and removing what killed creators left,
// opening it again after a fork, refusing a file that is another account's, read-only, damaged or
// not a registry, the write transactions (a registration's too), and settling the write-ahead log
// at exit. Implemented in hive_file.cpp and the hive_*.cpp beside it, one job each; the key and
// value queries that run on it are hive_queries.cpp. Internal to platform/registry/.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <sqlite3.h>

#include "registry/hive.h"

namespace probix::registry {

// The statements the queries run. Their text is kept in hive_file.cpp, to agree with the schema
// (hive_shared.h); each is prepared on the file when first used.
enum Statement {
  kFindKey,
  kKeyExists,
  kInsertKey,
  kChildAt,
  kChildrenBefore,
  kChildren,
  kHasChild,
  kDeleteValues,
  kDeleteKey,
  kGetValue,
  kSetValue,
  kValueAt,
  kDeleteValue,
  kBegin,
  kCommit,
  kRollback,
  kSavepoint,
  kRelease,
  kRollbackTo,
  kStatementCount
};

// How a store's file is made and kept (hive_shared.h).
struct StoreRules;

// The lock of one hive. It remembers the thread that holds it, so that what the hive keeps for
// the lock's holder asserts, in debug builds, that its caller is that thread.
class HiveMutex {
 public:
  void lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // True when this thread holds the lock; only the holder itself can see its own id here.
  bool held() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

// One store's file and its connection. Every member but the location is used under `mutex`.
class Hive {
 public:
  explicit Hive(Store store);
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  HiveMutex mutex;

  // Opens the file as needed and checks that `key` belongs to it. A file that does not exist, or
  // a user's file that is ignored, reads as an empty registry; `create` (a write that adds to the
  // file) creates a missing one.
  LONG ready(const HiveKey& key, bool create = false);

  // At exit: moves the write-ahead log into the file and empties it, without waiting.
  void settle_log();

  HiveEpoch epoch() const {
    assert(mutex.held());
    return epoch_;
  }
  Store store() const { return store_; }
  const std::string& error() const {
    assert(mutex.held());
    return error_;
  }
  std::uint64_t error_order() const {
    assert(mutex.held());
    return error_order_;
  }

  // Scratch for folded names.
  std::string& fold() {
    assert(mutex.held());
    return fold_;
  }

  // Writes go only to a file opened for writing. The empty stand-in of a missing file takes
  // the deletes that find nothing in it, never an addition.
  LONG writable(bool create);

  // One registration as one transaction: begun on the file at its first write, each write
  // operation a savepoint inside it, committed or rolled back when the registration ends.
  bool joins_registration() const {
    assert(mutex.held());
    return registering_ && !stand_in_;
  }
  bool registration_begun() const {
    assert(mutex.held());
    return registration_begun_;
  }
  void registration_begins() {
    assert(mutex.held());
    registration_begun_ = true;
  }
  void start_registration();
  LONG finish_registration(bool commit);

  // A prepared statement, reset when the Use ends so that no read transaction outlives a call.
  // Each is prepared the first time it is used (the two every read uses when the file is opened):
  // a process that only reads prepares two statements, not fifteen. A statement that cannot be
  // prepared steps as a damaged file.
  class Use {
   public:
    Use(Hive& hive, Statement which) : stmt_(hive.statement(which)) {}
    ~Use() { sqlite3_reset(stmt_); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Use& bind(int index, std::int64_t value) {
      sqlite3_bind_int64(stmt_, index, value);
      return *this;
    }
    Use& bind(int index, std::string_view text) {
      sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      return *this;
    }
    Use& bind_blob(int index, const BYTE* data, DWORD size) {
      // A null pointer would bind NULL; an empty value is an empty blob.
      static const BYTE kNothing = 0;
      sqlite3_bind_blob(stmt_, index, data ? data : &kNothing, static_cast<int>(size),
                        SQLITE_STATIC);
      return *this;
    }
    int step();
    sqlite3_stmt* get() const { return stmt_; }

   private:
    sqlite3_stmt* stmt_;
  };

  // Maps an SQLite failure to a Windows code and keeps its reason.
  LONG failure(int rc);
  LONG fail(LONG code, const char* what, const char* detail = nullptr);

  bool key_exists(std::int64_t id);
  // The code for a key look-up that found nothing under `base`.
  LONG missing(const HiveKey& base, LONG otherwise) {
    return key_exists(base.id) ? otherwise : ERROR_KEY_DELETED;
  }

  // Where the variables that choose the file point now.
  std::string location_now() const;

 private:
  bool wants_write() const;
  bool location_changed();
  LONG ensure_open(bool create);
  int examine(struct stat& st) const;
  bool stand_in_outdated() const;
  std::string foreign_reason(const struct stat& st, const struct stat& folder) const;
  LONG open_stand_in(const struct stat* ignored, const struct stat* folder);
  sqlite3_stmt* statement(Statement which);
  void abandon();
  void close();
  void lose_registration();
  LONG lost_registration();
  LONG create_file();
  void mend_companions(const struct stat& file);
  bool pragma_number(const char* sql, std::int64_t& value, int& rc);
  bool pragma_text(const char* sql, std::string& value, int& rc);
  LONG open(bool create, bool same_file);
  LONG opened(LONG rc, bool same_file);
  LONG check();

  const Store store_;
  const StoreRules& rules_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmts_[kStatementCount] = {};
  std::string fold_;
  std::string path_;
  std::string error_;
  std::uint64_t error_order_ = 0;
  std::uint64_t forks_seen_ = 0;
  bool read_only_ = false;
  bool opened_for_write_ = false;
  bool stand_in_ = false;  // db_ is the empty stand-in of a missing or ignored file
  std::string ignored_;    // why the user's file is ignored; empty when it is not
  ino_t ignored_inode_ = 0;
  uid_t ignored_owner_ = 0;
  mode_t ignored_mode_ = 0;
  uid_t ignored_folder_owner_ = 0;
  mode_t ignored_folder_mode_ = 0;
  std::string warned_;        // the ignored file told of on standard error
  bool registering_ = false;  // a registration's writes join one transaction
  bool registration_begun_ = false;
  bool registration_lost_ = false;
  bool located_ = false;
  std::string env_[3];
  bool env_set_[3] = {false, false, false};
  HiveEpoch epoch_ = 0;
  HiveEpoch last_epoch_ = 0;
};

// For tests: `hook` runs after the checks of the user's file and before SQLite opens it, where a
// file swapped in must be refused. Null removes it.
PROBIX_API void set_open_hook(void (*hook)(const std::string& path));

// A text column of the row a statement stands on; empty for NULL.
inline std::string_view column_text(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return text ? std::string_view(text, sqlite3_column_bytes(stmt, column)) : std::string_view();
}

// The hive of each store; never destroyed, as handles may be used until exit.
Hive& hive(Store store);
inline Hive& hive(const HiveKey& key) {
  return hive(key.store);
}

// One write operation, all or nothing: a transaction of its own, or inside a registration a
// savepoint of the registration's transaction (begun at its first write). Rolled back unless
// committed, under the hive's lock. BEGIN IMMEDIATE takes the write lock at once, so the busy
// timeout covers the whole wait for another writer.
class Transaction {
 public:
  explicit Transaction(Hive& hive) : hive_(hive) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  LONG begin(bool create);
  LONG commit();

 private:
  Hive& hive_;
  bool open_ = false;
  bool nested_ = false;
};

}  // namespace probix::registry
