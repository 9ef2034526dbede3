// Creating a store's file atomically beside its final name, removing what killed creators left,
// and mending the companions a read-only file left read-only.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "registry/hive_shared.h"

namespace probix::registry {

namespace {

// Creates the missing folders of `folder` with `mode`, whatever the umask.
bool make_folders(const std::filesystem::path& folder, mode_t mode) {
  std::error_code error;
  if (folder.empty() || std::filesystem::exists(folder, error)) return true;
  if (!make_folders(folder.parent_path(), mode)) return false;
  if (::mkdir(folder.c_str(), mode) == 0) return ::chmod(folder.c_str(), mode) == 0;
  return errno == EEXIST;
}

}  // namespace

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

}  // namespace probix::registry
