// Refusing a file that is not to be used: another account's (read as an empty registry instead),
// one that is not a registry of this format, or a damaged one.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "registry/hive_shared.h"

namespace probix::registry {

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

}  // namespace probix::registry
