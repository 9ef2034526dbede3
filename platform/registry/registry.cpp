// RegOpenKeyExA, RegCreateKeyExA, RegQueryValueExA, RegSetValueExA, RegEnumKeyExA,
// RegEnumValueA, RegDeleteKeyA, RegDeleteValueA, RegCloseKey.
//
// HKEY_CLASSES_ROOT, HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE live in the user's hive file, with
// the machine's classes below the user's own under HKEY_CLASSES_ROOT; HKEY_DYN_DATA and
// HKEY_LOCAL_MACHINE\Enum are the machine's own trees and are answered from it without touching a
// file. Behaviour is documented in docs/registry.md.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine/machine.h"
#include "machine/registry_tree.h"
#include "registry/hive.h"
#include "registry/key_handles.h"
#include "registry/out_buffer.h"

namespace probix::registry {

namespace {

constexpr size_t kMaxKeyNameLength = 255;  // as on Windows

const std::string kEmptyPath;

// Per-thread scratch, so that a hot read allocates nothing once warm.
struct Scratch {
  std::string base_path;  // the path of the key a call starts from
  std::string path;       // the path it reaches
  std::string folded;
  std::string bytes;               // a value read from a machine tree
  std::vector<std::string> upper;  // subkey names of a merged key: the user's
  std::vector<std::string> lower;  // and the machine's
  std::string upper_fold;
  std::string lower_fold;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

bool is_root(HKEY key, HKEY root) {
  return key == root;
}

// Resolves a predefined root or an open handle.
// `view` is a new one.
LONG resolve(HKEY key, KeyView& view) {
  view.path = &kEmptyPath;
  if (is_root(key, HKEY_CLASSES_ROOT)) {
    view.hive.root = kClassesRoot;
    view.hive.store = classes_store();
    if (classes_merged()) {
      view.below = {kClassesRoot, 0, 0, Store::kMachine};
      view.has_below = true;
    }
  } else if (is_root(key, HKEY_CURRENT_USER)) {
    view.hive.root = kCurrentUser;
  } else if (is_root(key, HKEY_LOCAL_MACHINE)) {
    view.hive.root = kLocalMachine;
  } else if (is_root(key, HKEY_DYN_DATA)) {
    view.tree = current_machine().dyn_data();
    if (!view.tree) return ERROR_FILE_NOT_FOUND;
    view.node = view.tree.get();
    view.slot_tree = &view.tree;
  } else if (!handles().find(key, view)) {
    return ERROR_INVALID_HANDLE;
  }
  return ERROR_SUCCESS;
}

// Removes the first component of a path and its backslash from `path`, and returns it. Every key
// operation splits its path, so this scans once, with memchr.
std::string_view take_component(std::string_view& path) {
  const void* found = std::memchr(path.data(), '\\', path.size());
  if (!found) return std::exchange(path, std::string_view());
  auto length = static_cast<size_t>(static_cast<const char*>(found) - path.data());
  std::string_view name = path.substr(0, length);
  path.remove_prefix(length + 1);
  return name;
}

// A subkey path as the caller gave it: no leading backslash, no empty component, no name longer
// than Windows allows; trailing backslashes are ignored.
LONG check_subkey(LPCSTR text, std::string_view& path) {
  path = text ? std::string_view(text) : std::string_view();
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (text && text[0] == '\\') return ERROR_BAD_PATHNAME;
  for (std::string_view rest = path; !rest.empty();) {
    std::string_view name = take_component(rest);
    if (name.empty()) return ERROR_BAD_PATHNAME;
    if (name.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

std::string_view first_component(std::string_view path) {
  return take_component(path);
}

std::string_view after_first_component(std::string_view path) {
  take_component(path);
  return path;
}

// HKEY_LOCAL_MACHINE\Enum is the machine's: a path from the hive's HKLM root that starts there
// leaves the hive.
bool leads_into_enum(const KeyView& base, std::string_view sub) {
  return !base.node && base.hive.root == kLocalMachine && base.path->empty() && !sub.empty() &&
         names_equal(first_component(sub), "Enum");
}

const RegistryNode* walk(const RegistryNode* node, std::string_view path) {
  while (node && !path.empty()) node = node->find_subkey(take_component(path));
  return node;
}

// Walks `text` from `node` while checking it as check_subkey does, in one pass: a bad path is
// refused as such whether or not its keys exist. `node` becomes null when a key is missing.
LONG walk_checked(LPCSTR text, const RegistryNode*& node) {
  if (!text) return ERROR_SUCCESS;
  if (text[0] == '\\') return ERROR_BAD_PATHNAME;
  std::string_view path(text);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  while (!path.empty()) {
    std::string_view name = take_component(path);
    if (name.empty()) return ERROR_BAD_PATHNAME;
    if (name.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    if (node) node = node->find_subkey(name);
  }
  return ERROR_SUCCESS;
}

// Keys the machine supplies may be opened for reading; more than that only where the key allows
// full access.
bool machine_access_allowed(const RegistryNode& node, REGSAM access) {
  return (access & ~static_cast<REGSAM>(KEY_READ)) == 0 || node.allows_full_access();
}

bool granted(const KeyView& view, REGSAM needed) {
  return (view.access & needed) == needed;
}

// Opens `sub` (checked) below `base` into a machine-tree view, when it leads into one.
// Returns false when the key is a hive key.
bool machine_target(const KeyView& base, std::string_view sub, KeyView& target, LONG& rc) {
  if (base.node) {
    target.tree = *base.slot_tree;
    target.node = walk(base.node, sub);
  } else if (leads_into_enum(base, sub)) {
    target.tree = current_machine().hardware_tree();
    target.node = walk(target.tree.get(), after_first_component(sub));
  } else {
    return false;
  }
  rc = target.node ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  return true;
}

void join_folded(const std::string& base, std::string_view sub, std::string& out) {
  Scratch& s = scratch();
  fold_into(sub, s.folded);
  out.assign(base);
  if (!out.empty() && !s.folded.empty()) out.push_back('\\');
  out += s.folded;
}

const HiveKey kUserClasses{kClassesRoot, 0, 0, Store::kUser};
const HiveKey kMachineClasses{kClassesRoot, 0, 0, Store::kMachine};
constexpr std::int64_t kNotLookedUp = -1;
const HiveKey kMachineBelow{kClassesRoot, kNotLookedUp, 0, Store::kMachine};

// HKEY_CLASSES_ROOT in the user scope shows the user's keys over the machine's.
bool merges(const KeyView& view) {
  return !view.node && view.hive.root == kClassesRoot && classes_merged();
}

// A class key that lives in another store than the one this process writes classes to: one that
// only the machine has, seen from the user scope, is read-only.
bool writes_refused(const KeyView& view) {
  return !view.node && view.hive.root == kClassesRoot && view.hive.store != classes_store();
}

// Finds the key at `path` (folded, from the root) below `base`: in a merged view the user's key
// with the machine's below it, else the machine's alone. A machine's file that is missing holds
// no keys; one that cannot be read is reported where it would answer, never taken for a key that
// is not there.
LONG find_key(const KeyView& base, const std::string& path, KeyView& target) {
  if (!merges(base)) return hive_find(base.hive, path, target.hive);
  const bool from_user = base.hive.store == Store::kUser;
  LONG rc = hive_find(from_user ? base.hive : kUserClasses, path, target.hive);
  if (rc == ERROR_SUCCESS) {
    target.below = kMachineBelow;
    target.has_below = true;
    return rc;
  }
  if (rc != ERROR_FILE_NOT_FOUND) return rc;
  LONG machine = hive_find(from_user ? kMachineClasses : base.hive, path, target.hive);
  if (machine == ERROR_FILE_NOT_FOUND || (from_user && machine == ERROR_KEY_DELETED)) return rc;
  return machine;
}

// The subkey at `index` of a merged key: the union of both keys' subkeys in the order of folded
// names, a name both have shown once, in the user's spelling.
LONG merged_subkey(const KeyView& view, DWORD index, LPSTR name, LPDWORD name_size) {
  Scratch& s = scratch();
  LONG rc = hive_subkey_names(view.hive, s.upper);
  if (rc != ERROR_SUCCESS) return rc;
  HiveKey below = view.below;
  LONG lower = ERROR_SUCCESS;
  if (below.id == kNotLookedUp) lower = hive_find(kMachineClasses, *view.path, below);
  if (lower == ERROR_SUCCESS) lower = hive_subkey_names(below, s.lower);
  // The machine has no key there (any more); a file that cannot be read is reported.
  if (lower == ERROR_FILE_NOT_FOUND || lower == ERROR_KEY_DELETED) {
    s.lower.clear();
  } else if (lower != ERROR_SUCCESS) {
    return lower;
  }
  size_t u = 0, l = 0;
  for (DWORD position = 0;; ++position) {
    const std::string* next = nullptr;
    if (u < s.upper.size()) fold_into(s.upper[u], s.upper_fold);
    if (l < s.lower.size()) fold_into(s.lower[l], s.lower_fold);
    if (u < s.upper.size() && (l == s.lower.size() || s.upper_fold <= s.lower_fold)) {
      if (l < s.lower.size() && s.upper_fold == s.lower_fold) ++l;
      next = &s.upper[u++];
    } else if (l < s.lower.size()) {
      next = &s.lower[l++];
    } else {
      return ERROR_NO_MORE_ITEMS;
    }
    if (position == index) return copy_name(*next, name, name_size);
  }
}

LONG open_key(const KeyView& base, std::string_view sub, REGSAM access, PHKEY result) {
  KeyView target;
  LONG rc;
  if (machine_target(base, sub, target, rc)) {
    if (rc != ERROR_SUCCESS) return rc;
    if (!machine_access_allowed(*target.node, access)) return ERROR_ACCESS_DENIED;
  } else {
    Scratch& s = scratch();
    join_folded(*base.path, sub, s.path);
    rc = find_key(base, s.path, target);
    if (rc != ERROR_SUCCESS) return rc;
    target.path = &s.path;
  }
  HKEY key = handles().add(target, access);
  if (!key) return ERROR_NOT_ENOUGH_MEMORY;
  *result = key;
  return ERROR_SUCCESS;
}

// RegQueryValueExA's contract over bytes already read.
LONG hand_over(const std::string& bytes, DWORD type, LPDWORD type_out, LPBYTE data, LPDWORD size) {
  auto length = static_cast<DWORD>(bytes.size());
  if (type_out) *type_out = type;
  if (data) {
    if (*size < length) {
      *size = length;
      return ERROR_MORE_DATA;
    }
    std::memcpy(data, bytes.data(), length);
  }
  if (size) *size = length;
  return ERROR_SUCCESS;
}

}  // namespace

}  // namespace probix::registry

using namespace probix::registry;

extern "C" {

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult) {
  (void)ulOptions;
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  KeyView base;
  LONG resolved = ERROR_SUCCESS;
  bool tried = false;
  // Below HKEY_DYN_DATA or a handle (resolving either reads no file), a key of the machine's
  // trees is found while its path is checked: the statistics open two such keys at every read.
  if (!is_root(hKey, HKEY_CLASSES_ROOT) && !is_root(hKey, HKEY_CURRENT_USER) &&
      !is_root(hKey, HKEY_LOCAL_MACHINE)) {
    resolved = resolve(hKey, base);
    tried = true;
    if (resolved == ERROR_SUCCESS && base.node) {
      const probix::RegistryNode* node = base.node;
      LONG rc = walk_checked(lpSubKey, node);
      if (rc != ERROR_SUCCESS) return rc;
      if (!node) return ERROR_FILE_NOT_FOUND;
      if (!machine_access_allowed(*node, samDesired)) return ERROR_ACCESS_DENIED;
      KeyView target;
      target.tree = base.tree ? std::move(base.tree) : *base.slot_tree;
      target.node = node;
      HKEY key = handles().add(target, samDesired);
      if (!key) return ERROR_NOT_ENOUGH_MEMORY;
      *phkResult = key;
      return ERROR_SUCCESS;
    }
  }
  std::string_view sub;
  LONG rc = check_subkey(lpSubKey, sub);
  if (rc != ERROR_SUCCESS) return rc;
  if (!tried) resolved = resolve(hKey, base);
  if (resolved != ERROR_SUCCESS) return resolved;
  return open_key(base, sub, samDesired, phkResult);
}

LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                            DWORD dwOptions, REGSAM samDesired,
                            LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                            LPDWORD lpdwDisposition) {
  (void)lpClass;
  (void)dwOptions;
  (void)lpSecurityAttributes;
  if (!phkResult || !lpSubKey || Reserved != 0) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::string_view sub;
  LONG rc = check_subkey(lpSubKey, sub);
  if (rc != ERROR_SUCCESS) return rc;
  KeyView base;
  if ((rc = resolve(hKey, base)) != ERROR_SUCCESS) return rc;
  KeyView target;
  if (machine_target(base, sub, target, rc)) {
    // The machine's trees take no new keys; an existing one opens as usual.
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_ACCESS_DENIED;
    rc = open_key(base, sub, samDesired, phkResult);
    if (rc == ERROR_SUCCESS && lpdwDisposition) *lpdwDisposition = REG_OPENED_EXISTING_KEY;
    return rc;
  }
  if (!granted(base, KEY_CREATE_SUB_KEY) || writes_refused(base)) return ERROR_ACCESS_DENIED;
  Scratch& s = scratch();
  bool created = false;
  rc = hive_create(base.hive, *base.path, sub, target.hive, s.path, created);
  if (rc != ERROR_SUCCESS) return rc;
  if (merges(base)) {
    target.below = kMachineBelow;
    target.has_below = true;
  }
  target.path = &s.path;
  HKEY key = handles().add(target, samDesired);
  if (!key) return ERROR_NOT_ENOUGH_MEMORY;
  *phkResult = key;
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  KeyView view;
  LONG rc = resolve(hKey, view);
  if (rc != ERROR_SUCCESS) return rc;
  if (!granted(view, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::string_view name = lpValueName ? lpValueName : "";
  if (view.node) {
    std::string& bytes = scratch().bytes;
    DWORD type = REG_NONE;
    if (!view.node->read_value(name, type, bytes)) return ERROR_FILE_NOT_FOUND;
    return hand_over(bytes, type, lpType, lpData, lpcbData);
  }
  return hive_query(view.hive, name, lpType, lpData, lpcbData);
}

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                           const BYTE* lpData, DWORD cbData) {
  if (Reserved != 0 || (!lpData && cbData != 0)) return ERROR_INVALID_PARAMETER;
  KeyView view;
  LONG rc = resolve(hKey, view);
  if (rc != ERROR_SUCCESS) return rc;
  if (view.node || !granted(view, KEY_SET_VALUE) || writes_refused(view)) {
    return ERROR_ACCESS_DENIED;
  }
  return hive_set(view.hive, lpValueName ? lpValueName : "", dwType, lpData, cbData);
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                          LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                          PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved) return ERROR_INVALID_PARAMETER;
  KeyView view;
  LONG rc = resolve(hKey, view);
  if (rc != ERROR_SUCCESS) return rc;
  if (!granted(view, KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  if (view.node) {
    if (dwIndex >= view.node->subkey_count()) return ERROR_NO_MORE_ITEMS;
    rc = copy_name(view.node->subkey_name(dwIndex), lpName, lpcchName);
  } else if (view.has_below && merges(view)) {
    rc = merged_subkey(view, dwIndex, lpName, lpcchName);
  } else {
    // HKEY_LOCAL_MACHINE lists the machine's Enum among its own subkeys.
    bool with_enum = view.hive.root == kLocalMachine && view.path->empty() &&
                     probix::current_machine().hardware_tree() != nullptr;
    rc = hive_enum_key(view.hive, dwIndex, with_enum ? "ENUM" : "", "Enum", lpName, lpcchName);
  }
  if (rc != ERROR_SUCCESS) return rc;
  if (lpClass && lpcchClass) {
    if (*lpcchClass > 0) lpClass[0] = '\0';
    *lpcchClass = 0;
  }
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                          LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) {
    return ERROR_INVALID_PARAMETER;
  }
  KeyView view;
  LONG rc = resolve(hKey, view);
  if (rc != ERROR_SUCCESS) return rc;
  if (!granted(view, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (!view.node) {
    return hive_enum_value(view.hive, dwIndex, lpValueName, lpcchValueName, lpType, lpData,
                           lpcbData);
  }
  if (dwIndex >= view.node->value_count()) return ERROR_NO_MORE_ITEMS;
  std::string_view name = view.node->value_name(dwIndex);
  std::string& bytes = scratch().bytes;
  DWORD type = REG_NONE;
  if (!view.node->read_value(name, type, bytes)) return ERROR_NO_MORE_ITEMS;
  if (name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
  if (lpData && *lpcbData < bytes.size()) {
    *lpcbData = static_cast<DWORD>(bytes.size());
    return ERROR_MORE_DATA;
  }
  copy_name(name, lpValueName, lpcchValueName);
  return hand_over(bytes, type, lpType, lpData, lpcbData);
}

// A key with subkeys is refused (ERROR_ACCESS_DENIED), as Windows NT refuses it; a caller that
// removes a tree deletes it key by key, deepest first.
LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (!lpSubKey || !*lpSubKey) return ERROR_INVALID_PARAMETER;
  std::string_view sub;
  LONG rc = check_subkey(lpSubKey, sub);
  if (rc != ERROR_SUCCESS) return rc;
  KeyView base;
  if ((rc = resolve(hKey, base)) != ERROR_SUCCESS) return rc;
  KeyView target;
  if (sub.empty()) return ERROR_INVALID_PARAMETER;
  if (machine_target(base, sub, target, rc)) return rc == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : rc;
  Scratch& s = scratch();
  join_folded(*base.path, sub, s.path);
  if (merges(base)) {
    // The user's key goes; one that only the machine has is not the user's to delete.
    rc = hive_delete_key(base.hive.store == Store::kUser ? base.hive : kUserClasses, s.path);
    HiveKey machine_key;
    if (rc == ERROR_FILE_NOT_FOUND &&
        hive_find(kMachineClasses, s.path, machine_key) == ERROR_SUCCESS) {
      return ERROR_ACCESS_DENIED;
    }
    return rc;
  }
  if (writes_refused(base)) return ERROR_ACCESS_DENIED;
  return hive_delete_key(base.hive, s.path);
}

LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  KeyView view;
  LONG rc = resolve(hKey, view);
  if (rc != ERROR_SUCCESS) return rc;
  if (view.node || !granted(view, KEY_SET_VALUE) || writes_refused(view)) {
    return ERROR_ACCESS_DENIED;
  }
  return hive_delete_value(view.hive, lpValueName ? lpValueName : "");
}

LONG WINAPI RegCloseKey(HKEY hKey) {
  auto value = reinterpret_cast<ULONG_PTR>(hKey);
  if (value >= 0x80000000u && value <= 0x80000006u) return ERROR_SUCCESS;  // predefined roots
  return handles().remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // extern "C"
