// The persistent hives: HKEY_CLASSES_ROOT, HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE kept in one
// SQLite file per user, and the machine's classes in one file for every user (docs/registry.md).
// This is what registry.cpp asks of them: the key and value queries (hive_queries.cpp) and which
// store HKEY_CLASSES_ROOT shows (hive_location.cpp, with the file itself, hive_file.h).
// Every query takes the lock of the key's hive, opens its file when it is not open yet (or when
// the variables that choose it now name another), and answers with a Windows error code; a file
// that cannot be used answers every call with an error and leaves its reason in registry_error().
//
// Keys are named by their root and their folded path: component names in ASCII upper case,
// joined by backslashes, without a leading one ("CLSID\{...}\INPROCSERVER32"); the root itself has
// the empty path and id 0. A key handle remembers the hive epoch it was opened in, so that a
// handle of a registry file that has since been replaced is refused rather than misread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "windows.h"

namespace probix::registry {

enum HiveRoot : int { kClassesRoot = 0, kCurrentUser = 1, kLocalMachine = 2 };

// The user's own file, or the machine's file of classes for every user.
enum class Store : int { kUser = 0, kMachine = 1 };

// Identifies the open registry file; 0 never names one.
using HiveEpoch = std::uint64_t;

struct HiveKey {
  int root = kClassesRoot;
  std::int64_t id = 0;  // 0: the root itself
  HiveEpoch epoch = 0;  // 0: any (a predefined root handle)
  Store store = Store::kUser;
};

// Where HKEY_CLASSES_ROOT's writes go, and whether the machine's file is opened for writing.
Store classes_store();
// True when HKEY_CLASSES_ROOT shows the user's classes over the machine's: in the user scope,
// except while a registration runs, which sees (and writes) the user's file alone.
bool classes_merged();

// Tests: the write operation after `count` more fails as on a full disk (ERROR_CANTWRITE), and
// the ones after it succeed again; -1 (the start) injects no fault.
void fail_writes_after(std::int64_t count);

// ASCII upper case, as registry names compare.
void fold_into(std::string_view name, std::string& out);

// Finds the key at `path` (folded, from the root) under the root of `base`, a key of the same
// file; ERROR_KEY_DELETED when `base` itself has been deleted.
LONG hive_find(const HiveKey& base, std::string_view path, HiveKey& key);

// Creates the missing keys of `components` (original spelling, backslash-separated, no empty
// component) under `base`, whose folded path is `base_path`, in one transaction. `path` receives
// the folded path of the last key.
LONG hive_create(const HiveKey& base, std::string_view base_path, std::string_view components,
                 HiveKey& key, std::string& path, bool& created);

// RegQueryValueExA's contract on the value `name` of `key`: a null `data` asks for the size; a
// value larger than *size gives ERROR_MORE_DATA with the size needed and writes nothing.
LONG hive_query(const HiveKey& key, std::string_view name, LPDWORD type, LPBYTE data, LPDWORD size);
LONG hive_set(const HiveKey& key, std::string_view name, DWORD type, const BYTE* data, DWORD size);
LONG hive_delete_value(const HiveKey& key, std::string_view name);

// The subkey at `index` in the order of folded names. `extra` (folded, may be empty) is one more
// subkey that the machine supplies, shown as `extra_name` in its place in that order.
LONG hive_enum_key(const HiveKey& key, DWORD index, std::string_view extra,
                   std::string_view extra_name, LPSTR name, LPDWORD name_size);
// The names of every subkey of `key`, in the order of folded names.
LONG hive_subkey_names(const HiveKey& key, std::vector<std::string>& names);
// The value at `index` in the order the values were first set.
LONG hive_enum_value(const HiveKey& key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD type,
                     LPBYTE data, LPDWORD data_size);

// Deletes the key at `path` (folded, from the root, not empty) under the root of `base`; a key
// that has subkeys is refused with ERROR_ACCESS_DENIED, as Windows NT refuses it.
LONG hive_delete_key(const HiveKey& base, std::string_view path);

// SQLite statements run so far by this process, for tests that prove a path never reaches the
// file.
std::uint64_t hive_statement_count();

}  // namespace probix::registry
