// The FILE of the persistent hives (hive_file.h): opening it (again after a fork), its statements
// and its failures. Beside it: where each file is (hive_location.cpp), creating it
// (hive_creation.cpp), refusing a file that is not to be used (hive_refusals.cpp), the write
// transactions (hive_transactions.cpp) and settling the log at exit (hive_log.cpp). The key and
// value queries are hive_queries.cpp.
#include "registry/hive_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "probix/ascii.h"
#include "probix/registry.h"
#include "registry/hive_shared.h"

namespace probix::registry {

namespace {

// In the order of Statement (hive_file.h).
constexpr const char* kStatementText[] = {
    "SELECT id FROM keys WHERE root = ?1 AND path = ?2",
    "SELECT 1 FROM keys WHERE id = ?1",
    "INSERT INTO keys(root, parent, name, fold, path) VALUES(?1, ?2, ?3, ?4, ?5)",
    "SELECT name FROM keys WHERE root = ?1 AND parent = ?2 ORDER BY fold LIMIT 1 OFFSET ?3",
    "SELECT count(*) FROM keys WHERE root = ?1 AND parent = ?2 AND fold < ?3",
    "SELECT name FROM keys WHERE root = ?1 AND parent = ?2 ORDER BY fold",
    "SELECT 1 FROM keys WHERE root = ?1 AND parent = ?2 LIMIT 1",
    "DELETE FROM vals WHERE key = ?1",
    "DELETE FROM keys WHERE id = ?1",
    "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2",
    ("INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
     "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data"),
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2",
    "DELETE FROM vals WHERE key = ?1 AND fold = ?2",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SAVEPOINT one_write",
    "RELEASE one_write",
    "ROLLBACK TO one_write",
};
static_assert(std::size(kStatementText) == kStatementCount, "one text for each statement");

// A connection must never be used on both sides of a fork (SQLite's "how to corrupt" notes):
// the child leaves its copy alone and opens the file again.
void note_fork() {
  g_forks.fetch_add(1, std::memory_order_relaxed);
}

// The file as an SQLite URI that opens it immutable: read without locks or companion files.
std::string immutable_uri(const std::string& path) {
  std::string uri = "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char escape[3] = {'%'};
      probix::write_hex(escape + 1, static_cast<unsigned char>(c), 2);
      uri.append(escape, sizeof escape);
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

// True when the file's header says it is in WAL mode (its read and write versions are 2).
bool in_wal_mode(const std::string& path) {
  unsigned char header[20] = {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool wal = ::pread(fd, header, sizeof header, 0) == sizeof header && header[18] == 2;
  ::close(fd);
  return wal;
}

// The user's file as its checks found it, while this thread has SQLite open it.
struct CheckedFile {
  const struct stat* checked;
  bool opened = false;  // SQLite opened a file
  bool same = false;    // and it is the one checked
};
thread_local CheckedFile* t_checked = nullptr;
sqlite3_syscall_ptr g_sqlite_open = nullptr;
void (*g_open_hook)(const std::string&) = nullptr;

// SQLite's unix VFS opens its files through this. The first file it opens for a connection is
// the database; the user's is compared, on the descriptor SQLite is to use, with the file its
// checks were made on (device, inode, owner), so that a file swapped in between is never read.
int checked_open(const char* path, int flags, int mode) {
  const int fd = reinterpret_cast<int (*)(const char*, int, int)>(g_sqlite_open)(path, flags, mode);
  CheckedFile* file = t_checked;
  if (fd < 0 || !file || file->opened) return fd;
  file->opened = true;
  struct stat st;
  file->same = ::fstat(fd, &st) == 0 && st.st_dev == file->checked->st_dev &&
               st.st_ino == file->checked->st_ino && st.st_uid == file->checked->st_uid;
  if (file->same) return fd;
  ::close(fd);
  errno = EACCES;
  return -1;
}

// Installed once, before the process's first connection.
void watch_sqlite_opens() {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall) return;
  sqlite3_syscall_ptr open = vfs->xGetSystemCall(vfs, "open");
  if (open && vfs->xSetSystemCall(
                  vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(checked_open)) == SQLITE_OK) {
    g_sqlite_open = open;
  }
}

}  // namespace

void set_open_hook(void (*hook)(const std::string& path)) {
  g_open_hook = hook;
}

Hive::Hive(Store store)
    : store_(store), rules_(store == Store::kUser ? kUserRules : kMachineRules) {
  pthread_atfork(nullptr, nullptr, note_fork);
}

int Hive::Use::step() {
  if (!stmt_) return SQLITE_CORRUPT;
  g_statements.fetch_add(1, std::memory_order_relaxed);
  return sqlite3_step(stmt_);
}

LONG Hive::ready(const HiveKey& key, bool create) {
  assert(mutex.held());
  LONG rc = ensure_open(create);
  if (rc != ERROR_SUCCESS) return rc;
  if (key.epoch != 0 && key.epoch != epoch_) return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}

LONG Hive::writable(bool create) {
  assert(mutex.held());
  if (!ignored_.empty()) return fail(ERROR_ACCESS_DENIED, ignored_.c_str());
  if (!read_only_ && !(stand_in_ && create)) return ERROR_SUCCESS;
  return fail(ERROR_ACCESS_DENIED,
              "is read-only: this account may not write it, so it is opened for reading only");
}

LONG Hive::failure(int rc) {
  if (rc == SQLITE_READONLY_ROLLBACK) {
    // A writer was stopped mid-transaction; only an account that may write the file can roll
    // its journal back, and until then the file's pages may hold half of that transaction.
    return fail(ERROR_REGISTRY_IO_FAILED,
                "was left mid-write by a writer that was stopped (its -journal is still there); "
                "it is repaired when an account that may write it (root) next opens it");
  }
  const char* what = "cannot be read or written";
  LONG code = ERROR_REGISTRY_IO_FAILED;
  switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      what = "is damaged";
      code = ERROR_REGISTRY_CORRUPT;
      break;
    case SQLITE_CANTOPEN:
      what = "cannot be opened";
      code = ERROR_CANTOPEN;
      break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      what = "cannot be written";
      code = ERROR_ACCESS_DENIED;
      break;
    case SQLITE_NOMEM:
      what = "ran out of memory";
      code = ERROR_OUTOFMEMORY;
      break;
    case SQLITE_FULL:
      what = "cannot grow: the disk is full";
      code = ERROR_CANTWRITE;
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      what = "stayed locked by another process";
      break;
    default:
      break;
  }
  return fail(code, what, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
}

LONG Hive::fail(LONG code, const char* what, const char* detail) {
  assert(mutex.held());
  error_ = "registry " + path_ + ": " + what;
  if (detail && *detail) error_ += std::string(" (") + detail + ")";
  error_order_ = g_failures.fetch_add(1, std::memory_order_relaxed) + 1;
  return code;
}

bool Hive::key_exists(std::int64_t id) {
  if (id == 0) return true;
  Use use(*this, kKeyExists);
  return use.bind(1, id).step() == SQLITE_ROW;
}

LONG Hive::ensure_open(bool create) {
  std::uint64_t forks = g_forks.load(std::memory_order_relaxed);
  if (forks != forks_seen_) {
    forks_seen_ = forks;
    abandon();
  }
  bool same_file = true;
  if (location_changed() || (db_ && opened_for_write_ != wants_write())) {
    close();
    path_ = location_now();
    same_file = false;
  }
  // The stand-in of a missing or ignored file gives way as soon as the file may be used: it
  // holds no key but the roots, so its handles stay valid in the file (same epoch).
  if (stand_in_ && (create || stand_in_outdated())) {
    close();
    return open(create, same_file);
  }
  if (db_) return ERROR_SUCCESS;
  return open(create, false);
}

sqlite3_stmt* Hive::statement(Statement which) {
  assert(mutex.held());
  // A connection is never used on both sides of a fork: ready() abandons the parent's first.
  assert(forks_seen_ == g_forks.load(std::memory_order_relaxed));
  if (!stmts_[which] && db_) {
    sqlite3_prepare_v3(db_, kStatementText[which], -1, SQLITE_PREPARE_PERSISTENT, &stmts_[which],
                       nullptr);
  }
  return stmts_[which];
}

void Hive::abandon() {
  db_ = nullptr;
  for (auto*& stmt : stmts_) stmt = nullptr;
  lose_registration();
  stand_in_ = false;
}

// Closing the connection rolls back a registration's open transaction.
void Hive::close() {
  for (auto*& stmt : stmts_) {
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
  sqlite3_close(db_);
  db_ = nullptr;
  lose_registration();
  stand_in_ = false;
}

// Opens the file; `same_file` keeps the epoch when a stand-in gives way to its file.
LONG Hive::open(bool create, bool same_file) {
  std::error_code ignored;
  const bool write = wants_write();
  opened_for_write_ = write;
  if (write) remove_dead_creators(path_);
  struct stat st;
  if (examine(st) != 0) {
    if (errno != ENOENT) return fail(ERROR_CANTOPEN, "cannot be reached", std::strerror(errno));
    // Reading creates nothing: a file that is not there holds no keys.
    if (!create || !write) return opened(open_stand_in(nullptr, nullptr), same_file);
    LONG rc = create_file();
    if (rc != ERROR_SUCCESS) return rc;
    if (examine(st) != 0) {
      return fail(ERROR_CANTOPEN, "cannot be reached", std::strerror(errno));
    }
  } else if (!S_ISREG(st.st_mode) && !(S_ISLNK(st.st_mode) && store_ == Store::kUser)) {
    return fail(ERROR_CANTOPEN, "is not a file");
  }
  struct stat folder {};
  if (store_ == Store::kUser && ::stat(folder_of(path_).c_str(), &folder) != 0) {
    return fail(ERROR_CANTOPEN, "cannot be reached", std::strerror(errno));
  }
  if (!foreign_reason(st, folder).empty()) {
    return opened(open_stand_in(&st, &folder), same_file);
  }
  ignored_.clear();
  const struct stat checked = st;
  // A file this process may not write is read without creating anything beside it: a file in
  // WAL mode whose log is not there is read immutable (its writer is not this account), any
  // other with shared locks, through the companion files that are already there. One it may
  // write is opened for writing even when this process only reads it, so that SQLite rolls
  // back what a writer stopped mid-transaction left (a hot journal).
  const bool may_write = ::access(path_.c_str(), W_OK) == 0;
  read_only_ = !write || !may_write;
  // The user's file is opened without following a link, and must be the file checked above.
  const int own = store_ == Store::kUser ? SQLITE_OPEN_NOFOLLOW : 0;
  const std::string target = own ? without_folder_links(path_) : path_;
  if (target.empty()) return fail(ERROR_CANTOPEN, "cannot be reached", std::strerror(errno));
  if (own && g_open_hook) g_open_hook(path_);
  CheckedFile opening{&checked};
  t_checked = own ? &opening : nullptr;
  int rc;
  if (may_write) {
    if (::stat(path_.c_str(), &st) == 0) mend_companions(st);
    rc = sqlite3_open_v2(target.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | own,
                         nullptr);
  } else if (in_wal_mode(path_) && !(std::filesystem::exists(path_ + "-wal", ignored) &&
                                     std::filesystem::exists(path_ + "-shm", ignored))) {
    rc = sqlite3_open_v2(immutable_uri(target).c_str(), &db_,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | own,
                         nullptr);
  } else {
    rc = sqlite3_open_v2(target.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | own,
                         nullptr);
  }
  t_checked = nullptr;
  if (own && !(opening.opened && opening.same)) {
    sqlite3_close(db_);
    db_ = nullptr;
    return fail(ERROR_ACCESS_DENIED,
                "was replaced while it was being opened, or could not be compared with the file "
                "checked; it is not read");
  }
  if (rc != SQLITE_OK) {
    LONG code = failure(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    return code;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  LONG code = check();
  if (code != ERROR_SUCCESS) {
    close();
    return code;
  }
  error_.clear();
  if (!read_only_) settle_logs_at_exit();
  return opened(ERROR_SUCCESS, same_file);
}

LONG Hive::opened(LONG rc, bool same_file) {
  if (rc == ERROR_SUCCESS && !same_file) epoch_ = ++last_epoch_;
  return rc;
}

Hive& hive(Store store) {
  [[maybe_unused]] static const bool watching = (watch_sqlite_opens(), true);
  // Never destroyed: handles may be used until exit.
  static Hive* user = new Hive(Store::kUser);
  static Hive* machine = new Hive(Store::kMachine);
  return store == Store::kUser ? *user : *machine;
}

std::uint64_t hive_statement_count() {
  return g_statements.load(std::memory_order_relaxed);
}

}  // namespace probix::registry

namespace probix {

// The later of the two files' failures: the machine's file is looked at below the user's
// classes, and a failure of it that hid a class is reported as the user's would be.
std::string registry_error() {
  std::string user, machine;
  std::uint64_t user_order = 0, machine_order = 0;
  {
    registry::Hive& h = registry::hive(registry::Store::kUser);
    std::lock_guard lock(h.mutex);
    user = h.error();
    user_order = h.error_order();
  }
  {
    registry::Hive& h = registry::hive(registry::Store::kMachine);
    std::lock_guard lock(h.mutex);
    machine = h.error();
    machine_order = h.error_order();
  }
  if (machine.empty()) return user;
  if (!user.empty() && user_order > machine_order) return user;
  return machine;
}

}  // namespace probix
