// The FILE of the persistent hives (hive_file.h): locating each store's file, creating it
// atomically, removing what killed creators left, opening it again after a fork, checking its
// owner, format and health, settling its journal or log, and the transactions written to it.
// The key and value queries are hive_queries.cpp.
#include "registry/hive_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "probix/registry.h"

namespace probix::registry {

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

constexpr const char* kMachineDefault = "/var/lib/probix/registry.db";

std::atomic<std::uint64_t> g_statements{0};
std::atomic<std::uint64_t> g_forks{0};
std::atomic<std::uint64_t> g_failures{0};  // orders the failures of the two hives
std::atomic<int> g_scope{static_cast<int>(Store::kUser)};
std::atomic<bool> g_registering{false};  // a registration's transaction is open

// A connection must never be used on both sides of a fork (SQLite's "how to corrupt" notes):
// the child leaves its copy alone and opens the file again.
void note_fork() {
  g_forks.fetch_add(1, std::memory_order_relaxed);
}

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

void settle_logs_at_exit();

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

std::string folder_of(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// SQLITE_OPEN_NOFOLLOW refuses a link anywhere in the path (a home folder or a systemd state
// directory may well be one), so the folder is given as the links lead now: only the file itself
// must not be a link. Empty, with errno, when the folder cannot be resolved.
std::string without_folder_links(const std::string& path) {
  char* folder = ::realpath(folder_of(path).c_str(), nullptr);
  if (!folder) return {};
  std::string resolved =
      std::string(folder) + "/" + std::filesystem::path(path).filename().string();
  std::free(folder);
  return resolved;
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

LONG Hive::writable(bool create) {
  assert(mutex.held());
  if (!ignored_.empty()) return fail(ERROR_ACCESS_DENIED, ignored_.c_str());
  if (!read_only_ && !(stand_in_ && create)) return ERROR_SUCCESS;
  return fail(ERROR_ACCESS_DENIED,
              "is read-only: this account may not write it, so it is opened for reading only");
}

void Hive::start_registration() {
  assert(mutex.held());
  registering_ = true;
  registration_begun_ = false;
  registration_lost_ = false;
}

LONG Hive::finish_registration(bool commit) {
  assert(mutex.held());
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

std::string Hive::location_now() const {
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

// The machine's file is written only in the machine scope; the user's always may be.
bool Hive::wants_write() const {
  return store_ == Store::kUser ||
         g_scope.load(std::memory_order_relaxed) == static_cast<int>(Store::kMachine);
}

// True when the variables that choose the file differ from the ones it was chosen by.
bool Hive::location_changed() {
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

// The user's file is examined where it lies: a symbolic link is not followed.
int Hive::examine(struct stat& st) const {
  return store_ == Store::kUser ? ::lstat(path_.c_str(), &st) : ::stat(path_.c_str(), &st);
}

// True when the file a stand-in stands for has appeared, or it or its folder has changed owner or
// mode.
bool Hive::stand_in_outdated() const {
  struct stat st;
  if (examine(st) != 0) return errno != ENOENT || !ignored_.empty();
  if (ignored_.empty() || st.st_ino != ignored_inode_ || st.st_uid != ignored_owner_ ||
      st.st_mode != ignored_mode_) {
    return true;
  }
  struct stat folder;
  return ::stat(folder_of(path_).c_str(), &folder) != 0 || folder.st_uid != ignored_folder_owner_ ||
         folder.st_mode != ignored_folder_mode_;
}

// Why a user's file that exists is not this account's to use: a file of another owner, or one
// that others may write, may name modules that this account would then load, and so may a file
// that others can put in place: through a symbolic link, or in a folder that is neither root's
// nor this account's, or that others may write (ssh ignores a configuration file for the same
// reasons). Empty when it may be used.
std::string Hive::foreign_reason(const struct stat& st, const struct stat& folder) const {
  if (store_ != Store::kUser) return {};
  auto octal = [](mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return std::string(text);
  };
  if (S_ISLNK(st.st_mode)) return "is ignored: it is a symbolic link, which is not followed";
  if (st.st_uid != geteuid()) {
    return "is ignored: it belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
           std::to_string(geteuid()) + " that runs this program";
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    return "is ignored: others than its owner may write it (mode " + octal(st.st_mode) + ")";
  }
  if (folder.st_uid != 0 && folder.st_uid != geteuid()) {
    return "is ignored: its folder belongs to uid " + std::to_string(folder.st_uid) +
           ", neither root nor uid " + std::to_string(geteuid()) + " that runs this program";
  }
  if (folder.st_mode & (S_IWGRP | S_IWOTH)) {
    return "is ignored: others than its owner may write its folder (mode " + octal(folder.st_mode) +
           ")";
  }
  return {};
}

// A missing file reads as an empty registry, and so does an ignored one: an empty database in
// memory stands in for it until it appears or a write needs it.
LONG Hive::open_stand_in(const struct stat* ignored, const struct stat* folder) {
  ignored_.clear();
  if (ignored) {
    ignored_ = foreign_reason(*ignored, *folder);
    ignored_inode_ = ignored->st_ino;
    ignored_owner_ = ignored->st_uid;
    ignored_mode_ = ignored->st_mode;
    ignored_folder_owner_ = folder->st_uid;
    ignored_folder_mode_ = folder->st_mode;
    if (warned_ != path_) {
      std::fprintf(stderr, "%s: registry %s: %s\n", program_invocation_short_name, path_.c_str(),
                   ignored_.c_str());
      warned_ = path_;
    }
  }
  int rc = sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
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

void Hive::lose_registration() {
  if (registration_begun_) registration_lost_ = true;
  registration_begun_ = false;
}

LONG Hive::lost_registration() {
  return fail(ERROR_REGISTRY_IO_FAILED,
              "was closed while a registration was writing it; the registration is undone");
}

// A new file is built beside its final name and linked into place, so that no process ever
// opens a half-made registry, and a file that exists is never replaced by an empty one.
LONG Hive::create_file() {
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
  int rc =
      sqlite3_open_v2(staging.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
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
void Hive::mend_companions(const struct stat& file) {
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
bool Hive::pragma_number(const char* sql, std::int64_t& value, int& rc) {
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

bool Hive::pragma_text(const char* sql, std::string& value, int& rc) {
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

// Refuses a file that is not a registry of this format or is damaged, without writing to it.
// WAL with synchronous=NORMAL keeps every committed write through a crash of the process (only
// a power loss may undo the last ones), and readers never wait for a writer.
LONG Hive::check() {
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

Hive& hive(Store store) {
  [[maybe_unused]] static const bool watching = (watch_sqlite_opens(), true);
  // Never destroyed: handles may be used until exit.
  static Hive* user = new Hive(Store::kUser);
  static Hive* machine = new Hive(Store::kMachine);
  return store == Store::kUser ? *user : *machine;
}

namespace {

void settle_logs_at_exit() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    std::atexit([] {
      hive(Store::kUser).settle_log();
      hive(Store::kMachine).settle_log();
    });
  });
}

}  // namespace

Transaction::~Transaction() {
  // Rolled back under the lock that the write began under.
  assert(!open_ || hive_.mutex.held());
  if (!open_) return;
  if (nested_) {
    Hive::Use(hive_, kRollbackTo).step();
    Hive::Use(hive_, kRelease).step();
  } else {
    Hive::Use(hive_, kRollback).step();
  }
}

LONG Transaction::begin(bool create) {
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

LONG Transaction::commit() {
  int rc = Hive::Use(hive_, nested_ ? kRelease : kCommit).step();
  if (rc != SQLITE_DONE) return hive_.failure(rc);
  open_ = false;
  return ERROR_SUCCESS;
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
