#include "registry/hive.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <sqlite3.h>

#include "probix/ascii.h"
#include "probix/registry.h"

namespace probix::registry {

namespace {

constexpr int kApplicationId = 0x50524258;  // "PRBX" in the file header
constexpr int kFormatVersion = 1;
constexpr int kBusyTimeoutMs = 10000;

// Keys carry their folded path so that an open of any depth is one indexed look-up.
constexpr const char* kSchema = R"sql(
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  root INTEGER NOT NULL,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  path TEXT NOT NULL,
  UNIQUE(root, path));
CREATE INDEX keys_by_parent ON keys(root, parent, fold);
CREATE TABLE vals(
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, fold));
)sql";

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

constexpr const char* kStatementText[kStatementCount] = {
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

constexpr const char* kMachineDefault = "/var/lib/probix/registry.db";

std::atomic<std::uint64_t> g_statements{0};
std::atomic<std::uint64_t> g_forks{0};
std::atomic<std::uint64_t> g_failures{0};  // orders the failures of the two hives
std::atomic<int> g_scope{static_cast<int>(Store::kUser)};
std::atomic<bool> g_registering{false};               // a registration's transaction is open
std::atomic<std::int64_t> g_writes_before_fault{-1};  // tests: writes left before one fails

// A connection must never be used on both sides of a fork (SQLite's "how to corrupt" notes):
// the child leaves its copy alone and opens the file again.
void note_fork() {
  g_forks.fetch_add(1, std::memory_order_relaxed);
}

// How each store's file is made and kept. The user's file is private and in WAL mode, so that
// readers never wait. The machine's is read by every user, who may create nothing beside it: it
// keeps a rollback journal, which readers need no writable companion file for.
struct StoreRules {
  const char* variables[3];  // the environment variables that choose the file
  mode_t file_mode;
  mode_t folder_mode;
  const char* journal_mode;
  const char* synchronous;
};

constexpr StoreRules kUserRules = {
    {"PROBIX_REGISTRY", "XDG_DATA_HOME", "HOME"}, 0600, 0700, "WAL", "NORMAL"};
constexpr StoreRules kMachineRules = {
    {"PROBIX_MACHINE_REGISTRY", nullptr, nullptr}, 0644, 0755, "DELETE", "FULL"};

// Creates the missing folders of `folder` with `mode`, whatever the umask.
bool make_folders(const std::filesystem::path& folder, mode_t mode) {
  std::error_code error;
  if (folder.empty() || std::filesystem::exists(folder, error)) return true;
  if (!make_folders(folder.parent_path(), mode)) return false;
  if (::mkdir(folder.c_str(), mode) == 0) return ::chmod(folder.c_str(), mode) == 0;
  return errno == EEXIST;
}

// Removes what a creator killed before it linked its file into place left beside `path`: its
// staging file "NAME.new-PID" and that file's journals, when no process PID runs any more.
void remove_dead_creators(const std::string& path) {
  std::filesystem::path file(path);
  const std::string prefix = file.filename().string() + ".new-";
  std::filesystem::path folder = file.parent_path();
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    std::string_view suffix = rest.substr(digits);
    if (digits == 0 || digits > 9 ||
        !(suffix.empty() || suffix == "-journal" || suffix == "-wal" || suffix == "-shm")) {
      continue;
    }
    pid_t pid = static_cast<pid_t>(std::stol(std::string(rest.substr(0, digits))));
    if (pid == getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlink((folder / std::string(name)).c_str());
  }
  ::closedir(dir);
}

// The file as an SQLite URI that opens it immutable: read without locks or companion files.
std::string immutable_uri(const std::string& path) {
  std::string uri = "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[static_cast<unsigned char>(c) >> 4];
      uri += kHex[c & 0xF];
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

bool same_text(const std::string& kept, bool kept_set, const char* now) {
  if (!now) return !kept_set;
  return kept_set && kept == now;
}

LONG copy_name(std::string_view text, LPSTR out, LPDWORD out_size) {
  if (text.size() + 1 > *out_size) return ERROR_MORE_DATA;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  *out_size = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

std::string_view column_text(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return text ? std::string_view(text, sqlite3_column_bytes(stmt, column)) : std::string_view();
}

void settle_logs_at_exit();

class Hive {
 public:
  explicit Hive(Store store)
      : store_(store), rules_(store == Store::kUser ? kUserRules : kMachineRules) {
    pthread_atfork(nullptr, nullptr, note_fork);
  }
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  std::mutex mutex;

  // Opens the file as needed and checks that `key` belongs to it. A file that does not exist, or
  // a user's file that is ignored, reads as an empty registry; `create` (a write that adds to the
  // file) creates a missing one.
  LONG ready(const HiveKey& key, bool create = false) {
    LONG rc = ensure_open(create);
    if (rc != ERROR_SUCCESS) return rc;
    if (key.epoch != 0 && key.epoch != epoch_) return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
  }

  // When the last process holding the file lets go, SQLite moves its write-ahead log into the file
  // and deletes it; this connection is never closed, so the log would stay, and the next process
  // to open the file alone would read all of it to rebuild its index (hundreds of kilobytes after
  // a registration). At exit, a process that may write the file moves the log in and empties it,
  // without waiting: while another process reads or writes, the log is left to it.
  void settle_log() {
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

  HiveEpoch epoch() const { return epoch_; }
  Store store() const { return store_; }
  const std::string& error() const { return error_; }
  std::uint64_t error_order() const { return error_order_; }

  // Writes go only to a file opened for writing. The empty stand-in of a missing file takes
  // the deletes that find nothing in it, never an addition.
  LONG writable(bool create) {
    if (!ignored_.empty()) return fail(ERROR_ACCESS_DENIED, ignored_.c_str());
    if (!read_only_ && !(stand_in_ && create)) return ERROR_SUCCESS;
    return fail(ERROR_ACCESS_DENIED,
                "is read-only: this account may not write it, so it is opened for reading only");
  }

  // One registration as one transaction: begun on the file at its first write, each write
  // operation a savepoint inside it, committed or rolled back when the registration ends.
  bool joins_registration() const { return registering_ && !stand_in_; }
  bool registration_begun() const { return registration_begun_; }
  void registration_begins() { registration_begun_ = true; }
  void start_registration() {
    registering_ = true;
    registration_begun_ = false;
    registration_lost_ = false;
  }
  LONG finish_registration(bool commit) {
    registering_ = false;
    if (!registration_begun_) {
      return registration_lost_ && commit ? lost_registration() : ERROR_SUCCESS;
    }
    registration_begun_ = false;
    if (commit && !registration_lost_) {
      int rc = Use(*this, kCommit).step();
      if (rc == SQLITE_DONE) return ERROR_SUCCESS;
      LONG code = failure(rc);
      Use(*this, kRollback).step();
      return code;
    }
    Use(*this, kRollback).step();
    return commit ? lost_registration() : ERROR_SUCCESS;
  }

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
    int step() {
      if (!stmt_) return SQLITE_CORRUPT;
      g_statements.fetch_add(1, std::memory_order_relaxed);
      return sqlite3_step(stmt_);
    }
    sqlite3_stmt* get() const { return stmt_; }

   private:
    sqlite3_stmt* stmt_;
  };

  // Maps an SQLite failure to a Windows code and keeps its reason.
  LONG failure(int rc) {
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

  LONG fail(LONG code, const char* what, const char* detail = nullptr) {
    error_ = "registry " + path_ + ": " + what;
    if (detail && *detail) error_ += std::string(" (") + detail + ")";
    error_order_ = g_failures.fetch_add(1, std::memory_order_relaxed) + 1;
    return code;
  }

  bool key_exists(std::int64_t id) {
    if (id == 0) return true;
    Use use(*this, kKeyExists);
    return use.bind(1, id).step() == SQLITE_ROW;
  }

  // The code for a key look-up that found nothing under `base`.
  LONG missing(const HiveKey& base, LONG otherwise) {
    return key_exists(base.id) ? otherwise : ERROR_KEY_DELETED;
  }

  std::string location_now() const {
    const char* chosen = std::getenv(rules_.variables[0]);
    if (chosen && *chosen) return chosen;
    if (store_ == Store::kMachine) return kMachineDefault;
    // XDG Base Directory: a relative XDG_DATA_HOME is ignored.
    const char* data_home = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data_home && data_home[0] == '/') {
      base = data_home;
    } else {
      const char* home = std::getenv("HOME");
      if (!home || !*home) {
        const passwd* entry = getpwuid(geteuid());
        home = entry && entry->pw_dir ? entry->pw_dir : "/";
      }
      base = std::string(home) + "/.local/share";
    }
    return base + "/probix/registry.db";
  }

  std::string fold;  // scratch for folded names, used under the lock

 private:
  // The machine's file is written only in the machine scope; the user's always may be.
  bool wants_write() const {
    return store_ == Store::kUser ||
           g_scope.load(std::memory_order_relaxed) == static_cast<int>(Store::kMachine);
  }

  // True when the variables that choose the file differ from the ones it was chosen by.
  bool location_changed() {
    const char* now[3];
    for (int i = 0; i < 3; ++i) {
      now[i] = rules_.variables[i] ? std::getenv(rules_.variables[i]) : nullptr;
    }
    if (located_ && same_text(env_[0], env_set_[0], now[0]) &&
        same_text(env_[1], env_set_[1], now[1]) && same_text(env_[2], env_set_[2], now[2])) {
      return false;
    }
    for (int i = 0; i < 3; ++i) {
      env_set_[i] = now[i] != nullptr;
      env_[i] = now[i] ? now[i] : "";
    }
    located_ = true;
    return true;
  }

  LONG ensure_open(bool create) {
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

  // True when the file a stand-in stands for has appeared, or has changed owner or mode.
  bool stand_in_outdated() const {
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) return errno != ENOENT || !ignored_.empty();
    return ignored_.empty() || st.st_ino != ignored_inode_ || st.st_uid != ignored_owner_ ||
           st.st_mode != ignored_mode_;
  }

  // Why a user's file that exists is not this account's to use: a file of another owner, or one
  // that others may write, may name modules that this account would then load (ssh ignores a
  // configuration file for the same reasons). Empty when it may be used.
  std::string foreign_reason(const struct stat& st) const {
    if (store_ != Store::kUser) return {};
    if (st.st_uid != geteuid()) {
      return "is ignored: it belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
             std::to_string(geteuid()) + " that runs this program";
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      return std::string("is ignored: others than its owner may write it (mode ") + mode + ")";
    }
    return {};
  }

  // A missing file reads as an empty registry, and so does an ignored one: an empty database in
  // memory stands in for it until it appears or a write needs it.
  LONG open_stand_in(const struct stat* ignored) {
    ignored_.clear();
    if (ignored) {
      ignored_ = foreign_reason(*ignored);
      ignored_inode_ = ignored->st_ino;
      ignored_owner_ = ignored->st_uid;
      ignored_mode_ = ignored->st_mode;
      if (warned_ != path_) {
        std::fprintf(stderr, "%s: registry %s: %s\n", program_invocation_short_name, path_.c_str(),
                     ignored_.c_str());
        warned_ = path_;
      }
    }
    int rc =
        sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      LONG code = failure(rc);
      close();
      return code;
    }
    stand_in_ = true;
    read_only_ = false;
    error_.clear();
    return ERROR_SUCCESS;
  }

  sqlite3_stmt* statement(Statement which) {
    if (!stmts_[which] && db_) {
      sqlite3_prepare_v3(db_, kStatementText[which], -1, SQLITE_PREPARE_PERSISTENT, &stmts_[which],
                         nullptr);
    }
    return stmts_[which];
  }

  void abandon() {
    db_ = nullptr;
    for (auto*& stmt : stmts_) stmt = nullptr;
    lose_registration();
    stand_in_ = false;
  }

  // Closing the connection rolls back a registration's open transaction.
  void close() {
    for (auto*& stmt : stmts_) {
      sqlite3_finalize(stmt);
      stmt = nullptr;
    }
    sqlite3_close(db_);
    db_ = nullptr;
    lose_registration();
    stand_in_ = false;
  }

  void lose_registration() {
    if (registration_begun_) registration_lost_ = true;
    registration_begun_ = false;
  }

  LONG lost_registration() {
    return fail(ERROR_REGISTRY_IO_FAILED,
                "was closed while a registration was writing it; the registration is undone");
  }

  // A new file is built beside its final name and linked into place, so that no process ever
  // opens a half-made registry, and a file that exists is never replaced by an empty one.
  LONG create_file() {
    std::filesystem::path parent = std::filesystem::path(path_).parent_path();
    if (!make_folders(parent, rules_.folder_mode)) {
      return fail(ERROR_CANTOPEN, "cannot be created", std::strerror(errno));
    }
    // Made anew, never through a link: a staging file of this process's id is a dead creator's.
    std::string staging = path_ + ".new-" + std::to_string(getpid());
    constexpr int kFlags = O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC;
    int fd = ::open(staging.c_str(), kFlags, rules_.file_mode);
    if (fd < 0 && errno == EEXIST && ::unlink(staging.c_str()) == 0) {
      fd = ::open(staging.c_str(), kFlags, rules_.file_mode);
    }
    if (fd < 0) return fail(ERROR_CANTOPEN, "cannot be created", std::strerror(errno));
    ::fchmod(fd, rules_.file_mode);  // the machine's file is readable by all whatever the umask
    ::close(fd);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(staging.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    std::string setup = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                        "; PRAGMA user_version = " + std::to_string(kFormatVersion) +
                        "; PRAGMA journal_mode = " + rules_.journal_mode + "; BEGIN; " + kSchema +
                        " COMMIT;";
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
    std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int closed = sqlite3_close(db);
    if (rc != SQLITE_OK || closed != SQLITE_OK) {
      ::unlink(staging.c_str());
      return fail(ERROR_CANTWRITE, "cannot be created", detail.c_str());
    }
    int linked = ::link(staging.c_str(), path_.c_str());
    int link_error = errno;
    ::unlink(staging.c_str());
    if (linked != 0 && link_error != EEXIST) {
      return fail(ERROR_CANTOPEN, "cannot be created", std::strerror(link_error));
    }
    return ERROR_SUCCESS;
  }

  // A file left read-only once made its WAL companions read-only too; they are ours to mend
  // once the file may be written again, or every write would keep failing.
  void mend_companions(const struct stat& file) {
    for (const char* suffix : {"-wal", "-shm"}) {
      std::string companion = path_ + suffix;
      struct stat st;
      if (::stat(companion.c_str(), &st) == 0 && st.st_uid == geteuid() &&
          (st.st_mode & S_IWUSR) == 0) {
        ::chmod(companion.c_str(), (file.st_mode & 0666) | S_IRUSR | S_IWUSR);
      }
    }
  }

  // Reads one PRAGMA's first column as a number; false when the file cannot answer.
  bool pragma_number(const char* sql, std::int64_t& value, int& rc) {
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      g_statements.fetch_add(1, std::memory_order_relaxed);
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_ROW;
  }

  bool pragma_text(const char* sql, std::string& value, int& rc) {
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      g_statements.fetch_add(1, std::memory_order_relaxed);
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) value = std::string(column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_ROW;
  }

  // Opens the file; `same_file` keeps the epoch when a stand-in gives way to its file.
  LONG open(bool create, bool same_file) {
    std::error_code ignored;
    const bool write = wants_write();
    opened_for_write_ = write;
    if (write) remove_dead_creators(path_);
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail(ERROR_CANTOPEN, "cannot be reached", std::strerror(errno));
      // Reading creates nothing: a file that is not there holds no keys.
      if (!create || !write) return opened(open_stand_in(nullptr), same_file);
      LONG rc = create_file();
      if (rc != ERROR_SUCCESS) return rc;
      if (::stat(path_.c_str(), &st) != 0) {
        return fail(ERROR_CANTOPEN, "cannot be reached", std::strerror(errno));
      }
    } else if (!S_ISREG(st.st_mode)) {
      return fail(ERROR_CANTOPEN, "is not a file");
    }
    if (!foreign_reason(st).empty()) return opened(open_stand_in(&st), same_file);
    ignored_.clear();
    // A file this process may not write is read without creating anything beside it: a file in
    // WAL mode whose log is not there is read immutable (its writer is not this account), any
    // other with shared locks, through the companion files that are already there. One it may
    // write is opened for writing even when this process only reads it, so that SQLite rolls
    // back what a writer stopped mid-transaction left (a hot journal).
    const bool may_write = ::access(path_.c_str(), W_OK) == 0;
    read_only_ = !write || !may_write;
    int rc;
    if (may_write) {
      if (::stat(path_.c_str(), &st) == 0) mend_companions(st);
      rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
    } else if (in_wal_mode(path_) && !(std::filesystem::exists(path_ + "-wal", ignored) &&
                                       std::filesystem::exists(path_ + "-shm", ignored))) {
      rc = sqlite3_open_v2(immutable_uri(path_).c_str(), &db_,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    } else {
      rc =
          sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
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

  LONG opened(LONG rc, bool same_file) {
    if (rc == ERROR_SUCCESS && !same_file) epoch_ = ++last_epoch_;
    return rc;
  }

  // Refuses a file that is not a registry of this format or is damaged, without writing to it.
  // WAL with synchronous=NORMAL keeps every committed write through a crash of the process (only
  // a power loss may undo the last ones), and readers never wait for a writer.
  LONG check() {
    int rc = SQLITE_OK;
    std::int64_t id = 0, version = 0;
    if (!pragma_number("PRAGMA application_id", id, rc)) return failure(rc);
    if (id != kApplicationId) return fail(ERROR_REGISTRY_CORRUPT, "is not a probix registry");
    if (!pragma_number("PRAGMA user_version", version, rc)) return failure(rc);
    if (version != kFormatVersion) {
      return fail(ERROR_REGISTRY_CORRUPT, "has a format this version does not know");
    }
    std::string verdict;
    if (!pragma_text("PRAGMA quick_check", verdict, rc)) return failure(rc);
    if (verdict != "ok") return fail(ERROR_REGISTRY_CORRUPT, "is damaged", verdict.c_str());
    // Only a file known to be ours, and open for writing, is written to.
    if (!read_only_) {
      std::string mode;
      std::string journal = std::string("PRAGMA journal_mode = ") + rules_.journal_mode;
      if (!pragma_text(journal.c_str(), mode, rc)) return failure(rc);
      std::string synchronous = std::string("PRAGMA synchronous = ") + rules_.synchronous;
      if (sqlite3_exec(db_, synchronous.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return failure(sqlite3_errcode(db_));
      }
    }
    // The two statements a read uses are prepared now, which also refuses a file whose tables are
    // missing; the others when first used.
    for (Statement which : {kFindKey, kGetValue}) {
      if (!statement(which)) return fail(ERROR_REGISTRY_CORRUPT, "is damaged", sqlite3_errmsg(db_));
    }
    return ERROR_SUCCESS;
  }

  const Store store_;
  const StoreRules& rules_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmts_[kStatementCount] = {};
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

// Never destroyed: handles may be used until exit.
Hive& hive(Store store) {
  static Hive* user = new Hive(Store::kUser);
  static Hive* machine = new Hive(Store::kMachine);
  return store == Store::kUser ? *user : *machine;
}

Hive& hive(const HiveKey& key) {
  return hive(key.store);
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

// One write operation, all or nothing: a transaction of its own, or inside a registration a
// savepoint of the registration's transaction (begun at its first write). Rolled back unless
// committed. BEGIN IMMEDIATE takes the write lock at once, so the busy timeout covers the whole
// wait for another writer.
class Transaction {
 public:
  explicit Transaction(Hive& hive) : hive_(hive) {}
  ~Transaction() {
    if (!open_) return;
    if (nested_) {
      Hive::Use(hive_, kRollbackTo).step();
      Hive::Use(hive_, kRelease).step();
    } else {
      Hive::Use(hive_, kRollback).step();
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  LONG begin(bool create) {
    if (LONG refused = hive_.writable(create); refused != ERROR_SUCCESS) return refused;
    nested_ = hive_.joins_registration();
    if (nested_ && !hive_.registration_begun()) {
      int rc = Hive::Use(hive_, kBegin).step();
      if (rc != SQLITE_DONE) return hive_.failure(rc);
      hive_.registration_begins();
    }
    int rc = Hive::Use(hive_, nested_ ? kSavepoint : kBegin).step();
    if (rc != SQLITE_DONE) return hive_.failure(rc);
    open_ = true;
    return ERROR_SUCCESS;
  }
  LONG commit() {
    int rc = Hive::Use(hive_, nested_ ? kRelease : kCommit).step();
    if (rc != SQLITE_DONE) return hive_.failure(rc);
    open_ = false;
    return ERROR_SUCCESS;
  }

 private:
  Hive& hive_;
  bool open_ = false;
  bool nested_ = false;
};

// A test's fault: true when the writes it allowed are used up.
bool fault_due() {
  std::int64_t left = g_writes_before_fault.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (g_writes_before_fault.compare_exchange_weak(left, left - 1)) return left == 0;
  }
  return false;
}

enum class Adds : bool { kNothing = false, kKeysOrValues = true };

// What every write starts with: the hive's lock, the hive ready for the key, and a write
// transaction begun. The transaction is rolled back, still under the lock, unless committed.
// A write that adds keys or values creates a missing file; a delete does not.
class Write {
 public:
  explicit Write(const HiveKey& key, Adds adds = Adds::kNothing)
      : hive_(registry::hive(key)), lock_(hive_.mutex), transaction_(hive_) {
    const bool create = adds == Adds::kKeysOrValues;
    status_ = hive_.ready(key, create);
    if (status_ == ERROR_SUCCESS) status_ = transaction_.begin(create);
    if (status_ == ERROR_SUCCESS && fault_due()) {
      status_ = hive_.fail(ERROR_CANTWRITE, "cannot grow: the disk is full", "a test's fault");
    }
  }
  LONG status() const { return status_; }
  Hive& hive() { return hive_; }
  LONG commit() { return transaction_.commit(); }

 private:
  Hive& hive_;
  std::lock_guard<std::mutex> lock_;
  Transaction transaction_;
  LONG status_;
};

// The key whose values `key` has. The three roots are all key 0 of the keys table; their values are
// kept apart on ids no key has (keys count up from 1): HKEY_CLASSES_ROOT's stay on 0, where a
// file of an earlier version kept the values of every root, HKEY_CURRENT_USER's on -1 and
// HKEY_LOCAL_MACHINE's on -2.
std::int64_t value_owner(const HiveKey& key) {
  return key.id != 0 ? key.id : -std::int64_t{key.root};
}

}  // namespace

void fold_into(std::string_view name, std::string& out) {
  out.assign(name);
  for (char& c : out) c = ascii_upper(c);
}

LONG hive_find(const HiveKey& base, std::string_view path, HiveKey& key) {
  Hive& h = hive(base);
  std::lock_guard lock(h.mutex);
  LONG rc = h.ready(base);
  if (rc != ERROR_SUCCESS) return rc;
  if (path.empty()) {
    key = {base.root, 0, h.epoch(), base.store};
    return ERROR_SUCCESS;
  }
  // The path is from the root: without this a handle of a deleted key would reach a key made
  // again at its path.
  if (!h.key_exists(base.id)) return ERROR_KEY_DELETED;
  Hive::Use use(h, kFindKey);
  int step = use.bind(1, base.root).bind(2, path).step();
  if (step == SQLITE_ROW) {
    key = {base.root, sqlite3_column_int64(use.get(), 0), h.epoch(), base.store};
    return ERROR_SUCCESS;
  }
  if (step != SQLITE_DONE) return h.failure(step);
  return h.missing(base, ERROR_FILE_NOT_FOUND);
}

LONG hive_create(const HiveKey& base, std::string_view base_path, std::string_view components,
                 HiveKey& key, std::string& path, bool& created) {
  Write write(base, Adds::kKeysOrValues);
  LONG rc = write.status();
  if (rc != ERROR_SUCCESS) return rc;
  Hive& h = write.hive();
  if (!h.key_exists(base.id)) return ERROR_KEY_DELETED;
  std::int64_t parent = base.id;
  path.assign(base_path);
  created = false;
  while (!components.empty()) {
    size_t end = components.find('\\');
    std::string_view name = components.substr(0, end);
    components = end == std::string_view::npos ? std::string_view() : components.substr(end + 1);
    fold_into(name, h.fold);
    if (!path.empty()) path.push_back('\\');
    path += h.fold;
    {
      Hive::Use find(h, kFindKey);
      int step = find.bind(1, base.root).bind(2, path).step();
      if (step == SQLITE_ROW) {
        parent = sqlite3_column_int64(find.get(), 0);
        created = false;
        continue;
      }
      if (step != SQLITE_DONE) return h.failure(step);
    }
    Hive::Use insert(h, kInsertKey);
    int step = insert.bind(1, base.root)
                   .bind(2, parent)
                   .bind(3, name)
                   .bind(4, std::string_view(h.fold))
                   .bind(5, std::string_view(path))
                   .step();
    if (step != SQLITE_DONE) return h.failure(step);
    parent = sqlite3_last_insert_rowid(sqlite3_db_handle(insert.get()));
    created = true;
  }
  if ((rc = write.commit()) != ERROR_SUCCESS) return rc;
  key = {base.root, parent, h.epoch(), base.store};
  return ERROR_SUCCESS;
}

LONG hive_query(const HiveKey& key, std::string_view name, LPDWORD type, LPBYTE data,
                LPDWORD size) {
  Hive& h = hive(key);
  std::lock_guard lock(h.mutex);
  LONG rc = h.ready(key);
  if (rc != ERROR_SUCCESS) return rc;
  fold_into(name, h.fold);
  Hive::Use use(h, kGetValue);
  int step = use.bind(1, value_owner(key)).bind(2, std::string_view(h.fold)).step();
  if (step == SQLITE_DONE) return h.missing(key, ERROR_FILE_NOT_FOUND);
  if (step != SQLITE_ROW) return h.failure(step);
  sqlite3_stmt* stmt = use.get();
  const void* bytes = sqlite3_column_blob(stmt, 1);
  auto length = static_cast<DWORD>(sqlite3_column_bytes(stmt, 1));
  if (type) *type = static_cast<DWORD>(sqlite3_column_int64(stmt, 0));
  if (data) {
    if (*size < length) {
      *size = length;
      return ERROR_MORE_DATA;
    }
    if (length) std::memcpy(data, bytes, length);
  }
  if (size) *size = length;
  return ERROR_SUCCESS;
}

LONG hive_set(const HiveKey& key, std::string_view name, DWORD type, const BYTE* data, DWORD size) {
  Write write(key, Adds::kKeysOrValues);
  LONG rc = write.status();
  if (rc != ERROR_SUCCESS) return rc;
  Hive& h = write.hive();
  if (!h.key_exists(key.id)) return ERROR_KEY_DELETED;
  fold_into(name, h.fold);
  int step = Hive::Use(h, kSetValue)
                 .bind(1, value_owner(key))
                 .bind(2, name)
                 .bind(3, std::string_view(h.fold))
                 .bind(4, std::int64_t{type})
                 .bind_blob(5, data, size)
                 .step();
  if (step != SQLITE_DONE) return h.failure(step);
  return write.commit();
}

LONG hive_delete_value(const HiveKey& key, std::string_view name) {
  Write write(key);
  LONG rc = write.status();
  if (rc != ERROR_SUCCESS) return rc;
  Hive& h = write.hive();
  fold_into(name, h.fold);
  Hive::Use use(h, kDeleteValue);
  int step = use.bind(1, value_owner(key)).bind(2, std::string_view(h.fold)).step();
  if (step != SQLITE_DONE) return h.failure(step);
  if (sqlite3_changes(sqlite3_db_handle(use.get())) == 0) {
    return h.missing(key, ERROR_FILE_NOT_FOUND);
  }
  return write.commit();
}

LONG hive_enum_key(const HiveKey& key, DWORD index, std::string_view extra,
                   std::string_view extra_name, LPSTR name, LPDWORD name_size) {
  Hive& h = hive(key);
  std::lock_guard lock(h.mutex);
  LONG rc = h.ready(key);
  if (rc != ERROR_SUCCESS) return rc;
  std::int64_t position = index;
  if (!extra.empty()) {
    Hive::Use before(h, kChildrenBefore);
    int step = before.bind(1, key.root).bind(2, key.id).bind(3, extra).step();
    if (step != SQLITE_ROW) return h.failure(step);
    std::int64_t place = sqlite3_column_int64(before.get(), 0);
    if (position == place) return copy_name(extra_name, name, name_size);
    if (position > place) --position;
  }
  Hive::Use use(h, kChildAt);
  int step = use.bind(1, key.root).bind(2, key.id).bind(3, position).step();
  if (step == SQLITE_DONE) return h.missing(key, ERROR_NO_MORE_ITEMS);
  if (step != SQLITE_ROW) return h.failure(step);
  return copy_name(column_text(use.get(), 0), name, name_size);
}

LONG hive_subkey_names(const HiveKey& key, std::vector<std::string>& names) {
  names.clear();
  Hive& h = hive(key);
  std::lock_guard lock(h.mutex);
  LONG rc = h.ready(key);
  if (rc != ERROR_SUCCESS) return rc;
  Hive::Use use(h, kChildren);
  use.bind(1, key.root).bind(2, key.id);
  int step;
  while ((step = use.step()) == SQLITE_ROW) names.emplace_back(column_text(use.get(), 0));
  if (step != SQLITE_DONE) return h.failure(step);
  if (names.empty()) return h.missing(key, ERROR_SUCCESS);
  return ERROR_SUCCESS;
}

LONG hive_enum_value(const HiveKey& key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD type,
                     LPBYTE data, LPDWORD data_size) {
  Hive& h = hive(key);
  std::lock_guard lock(h.mutex);
  LONG rc = h.ready(key);
  if (rc != ERROR_SUCCESS) return rc;
  Hive::Use use(h, kValueAt);
  int step = use.bind(1, value_owner(key)).bind(2, std::int64_t{index}).step();
  if (step == SQLITE_DONE) return h.missing(key, ERROR_NO_MORE_ITEMS);
  if (step != SQLITE_ROW) return h.failure(step);
  sqlite3_stmt* stmt = use.get();
  std::string_view value_name = column_text(stmt, 0);
  const void* bytes = sqlite3_column_blob(stmt, 2);
  auto length = static_cast<DWORD>(sqlite3_column_bytes(stmt, 2));
  if (value_name.size() + 1 > *name_size) return ERROR_MORE_DATA;
  if (data && *data_size < length) {
    *data_size = length;
    return ERROR_MORE_DATA;
  }
  copy_name(value_name, name, name_size);
  if (type) *type = static_cast<DWORD>(sqlite3_column_int64(stmt, 1));
  if (data && length) std::memcpy(data, bytes, length);
  if (data_size) *data_size = length;
  return ERROR_SUCCESS;
}

LONG hive_delete_key(const HiveKey& base, std::string_view path) {
  Write write(base);
  LONG rc = write.status();
  if (rc != ERROR_SUCCESS) return rc;
  Hive& h = write.hive();
  if (!h.key_exists(base.id)) return ERROR_KEY_DELETED;
  std::int64_t id = 0;
  {
    Hive::Use find(h, kFindKey);
    int step = find.bind(1, base.root).bind(2, path).step();
    if (step == SQLITE_DONE) return h.missing(base, ERROR_FILE_NOT_FOUND);
    if (step != SQLITE_ROW) return h.failure(step);
    id = sqlite3_column_int64(find.get(), 0);
  }
  {
    Hive::Use child(h, kHasChild);
    int step = child.bind(1, base.root).bind(2, id).step();
    if (step == SQLITE_ROW) return ERROR_ACCESS_DENIED;
    if (step != SQLITE_DONE) return h.failure(step);
  }
  int step = Hive::Use(h, kDeleteValues).bind(1, id).step();
  if (step != SQLITE_DONE) return h.failure(step);
  step = Hive::Use(h, kDeleteKey).bind(1, id).step();
  if (step != SQLITE_DONE) return h.failure(step);
  return write.commit();
}

std::uint64_t hive_statement_count() {
  return g_statements.load(std::memory_order_relaxed);
}

Store classes_store() {
  return static_cast<Store>(g_scope.load(std::memory_order_relaxed));
}

bool classes_merged() {
  return classes_store() == Store::kUser && !g_registering.load(std::memory_order_relaxed);
}

void fail_writes_after(std::int64_t count) {
  g_writes_before_fault.store(count, std::memory_order_relaxed);
}

}  // namespace probix::registry

namespace probix {

std::string registry_location() {
  registry::Hive& h = registry::hive(registry::Store::kUser);
  std::lock_guard lock(h.mutex);
  return h.location_now();
}

std::string machine_registry_location() {
  registry::Hive& h = registry::hive(registry::Store::kMachine);
  std::lock_guard lock(h.mutex);
  return h.location_now();
}

void set_registry_scope(RegistryScope scope) {
  registry::g_scope.store(
      static_cast<int>(scope == RegistryScope::kMachine ? registry::Store::kMachine
                                                        : registry::Store::kUser),
      std::memory_order_relaxed);
}

RegistryScope registry_scope() {
  return registry::classes_store() == registry::Store::kMachine ? RegistryScope::kMachine
                                                                : RegistryScope::kUser;
}

HRESULT run_registration(LPFNREGISTERSERVER registration) {
  if (!registration) return E_INVALIDARG;
  registry::Hive& h = registry::hive(registry::classes_store());
  {
    std::lock_guard lock(h.mutex);
    h.start_registration();
  }
  registry::g_registering.store(true, std::memory_order_relaxed);
  HRESULT hr = registration();
  registry::g_registering.store(false, std::memory_order_relaxed);
  std::lock_guard lock(h.mutex);
  LONG rc = h.finish_registration(hr == S_OK);
  return rc == ERROR_SUCCESS ? hr : HRESULT_FROM_WIN32(rc);
}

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
