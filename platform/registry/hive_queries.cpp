// The KEY AND VALUE QUERIES of the persistent hives (hive.h): finding, creating and deleting keys,
// reading, setting and deleting values, and enumerating both, each under its hive's lock and, for
// a write, in one transaction of the file. The file itself (where it is, opening it, its
// transactions) is hive_file.cpp and the hive_*.cpp beside it.
#include <atomic>
#include <cassert>
#include <cstring>
#include <mutex>

#include "probix/ascii.h"
#include "registry/hive.h"
#include "registry/hive_file.h"
#include "registry/out_buffer.h"

namespace probix::registry {

namespace {

std::atomic<std::int64_t> g_writes_before_fault{-1};  // tests: writes left before one fails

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
  std::lock_guard<HiveMutex> lock_;
  Transaction transaction_;
  LONG status_;
};

// The key whose values `key` has. The three roots are all key 0 of the keys table; their values are
// kept apart on ids no key has (keys count up from 1): HKEY_CLASSES_ROOT's stay on 0, where a
// file of an earlier version kept the values of every root, HKEY_CURRENT_USER's on -1 and
// HKEY_LOCAL_MACHINE's on -2.
std::int64_t value_owner(const HiveKey& key) {
  assert(key.id >= 0 && key.root >= kClassesRoot && key.root <= kLocalMachine);
  return key.id != 0 ? key.id : -std::int64_t{key.root};
}

// True when `text` is as fold_into() leaves it: the paths the callers hand in are.
[[maybe_unused]] bool folded(std::string_view text) {
  for (char c : text) {
    if (ascii_upper(c) != c) return false;
  }
  return true;
}

}  // namespace

void fold_into(std::string_view name, std::string& out) {
  out.assign(name);
  for (char& c : out) c = ascii_upper(c);
}

LONG hive_find(const HiveKey& base, std::string_view path, HiveKey& key) {
  assert(folded(path));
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
  assert(folded(base_path));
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
    assert(!name.empty());
    components = end == std::string_view::npos ? std::string_view() : components.substr(end + 1);
    fold_into(name, h.fold());
    if (!path.empty()) path.push_back('\\');
    path += h.fold();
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
                   .bind(4, std::string_view(h.fold()))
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
  fold_into(name, h.fold());
  Hive::Use use(h, kGetValue);
  int step = use.bind(1, value_owner(key)).bind(2, std::string_view(h.fold())).step();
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
  fold_into(name, h.fold());
  int step = Hive::Use(h, kSetValue)
                 .bind(1, value_owner(key))
                 .bind(2, name)
                 .bind(3, std::string_view(h.fold()))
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
  fold_into(name, h.fold());
  Hive::Use use(h, kDeleteValue);
  int step = use.bind(1, value_owner(key)).bind(2, std::string_view(h.fold())).step();
  if (step != SQLITE_DONE) return h.failure(step);
  if (sqlite3_changes(sqlite3_db_handle(use.get())) == 0) {
    return h.missing(key, ERROR_FILE_NOT_FOUND);
  }
  return write.commit();
}

LONG hive_enum_key(const HiveKey& key, DWORD index, std::string_view extra,
                   std::string_view extra_name, LPSTR name, LPDWORD name_size) {
  assert(folded(extra));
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
  assert(!path.empty() && folded(path));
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

void fail_writes_after(std::int64_t count) {
  g_writes_before_fault.store(count, std::memory_order_relaxed);
}

}  // namespace probix::registry
