// RegOpenKeyExA, RegCreateKeyExA, RegQueryValueExA, RegSetValueExA, RegEnumKeyExA,
// RegEnumValueA, RegDeleteKeyA, RegDeleteValueA, RegCloseKey.
//
// HKEY_CLASSES_ROOT, HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE live in the user's hive file, with
// the machine's classes below the user's own under HKEY_CLASSES_ROOT; HKEY_DYN_DATA and
// HKEY_LOCAL_MACHINE\Enum are the machine's own trees and are answered from it without touching a
// file. Behaviour is documented in docs/registry.md.
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "machine/machine.h"
#include "machine/registry_tree.h"
#include "registry/hive.h"
#include "registry/out_buffer.h"

namespace probix::registry {

namespace {

constexpr size_t kMaxKeyNameLength = 255;  // as on Windows

struct OpenKey;

// What an operation needs of a key: where it lives and what its handle may do. A view of an open
// handle pins the handle's slot while the operation runs (released when the view goes), so that
// the slot's tree and path stay as they are even if another thread closes the handle meanwhile.
struct KeyView {
  KeyView() = default;
  KeyView(const KeyView&) = delete;
  KeyView& operator=(const KeyView&) = delete;
  ~KeyView();

  REGSAM access = KEY_ALL_ACCESS;
  // A key of a tree the machine supplies (node set), or of the hive. A view of a root holds the
  // tree itself; a view of a handle uses the pinned slot's.
  std::shared_ptr<const RegistryNode> tree;
  const std::shared_ptr<const RegistryNode>* slot_tree = nullptr;
  const RegistryNode* node = nullptr;
  HiveKey hive;
  // HKEY_CLASSES_ROOT in the user scope: the machine's key of the same path, whose subkeys show
  // below the user's key's own; looked up when they are first listed (id kNotLookedUp until then).
  HiveKey below;
  bool has_below = false;
  const std::string* path = nullptr;  // folded path of a hive key from its root
  OpenKey* pinned = nullptr;
};

// A slot of the handle table. Its state word holds the generation of the key that has it (bits
// 32 and up, 0 while the slot was never used), whether that key is open (kOpen), and how many
// operations are using the key (the bits below). The other fields are written only while the
// slot is free, before the state publishes them, and read only while pinned.
struct OpenKey {
  static constexpr std::uint64_t kOpen = std::uint64_t{1} << 31;
  static constexpr std::uint64_t kPins = kOpen - 1;

  std::atomic<std::uint64_t> state{0};
  std::atomic<std::uint32_t> next_free{0};  // while free: the next free slot's index + 1, or 0
  std::uint32_t index = 0;
  REGSAM access = 0;
  std::shared_ptr<const RegistryNode> tree;
  const RegistryNode* node = nullptr;
  HiveKey hive;
  HiveKey below;
  bool has_below = false;
  std::string path;
};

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

// Open keys. A handle carries its slot and the slot's generation, so that a closed handle is
// refused even after its slot has been reused. Handles never have bit 31 set, which the
// predefined roots have.
//
// Every key operation looks its handle up, so a look-up takes no lock: it pins the slot with one
// compare-and-swap of the slot's state, which fails once the generation has moved on or the key
// is closed. Closing clears kOpen; whoever leaves the slot closed and unpinned (the close, or the
// last operation still using the key) lets go of its tree and puts it on the free list, a stack
// whose head carries a count against ABA. Slots live in chunks that never move.
class HandleTable {
 public:
  // Takes over the view's hold on its tree.
  HKEY add(KeyView& view, REGSAM access) {
    OpenKey* slot = pop_free();
    if (!slot) slot = new_slot();
    if (!slot) return nullptr;
    auto generation =
        static_cast<std::uint32_t>(slot->state.load(std::memory_order_relaxed) >> 32) %
            kMaxGeneration +
        1;
    slot->access = access;
    slot->tree = std::move(view.tree);
    slot->node = view.node;
    slot->hive = view.hive;
    slot->below = view.below;
    slot->has_below = view.has_below;
    if (view.path) {
      slot->path.assign(*view.path);
    } else {
      slot->path.clear();
    }
    slot->state.store((std::uint64_t{generation} << 32) | OpenKey::kOpen,
                      std::memory_order_release);
    return reinterpret_cast<HKEY>((ULONG_PTR{generation} << 20) | (slot->index + 1));
  }

  // Pins the key's slot into the view: what the key's operations need is read in place.
  bool find(HKEY key, KeyView& view) {
    OpenKey* slot = pin(key);
    if (!slot) return false;
    view.pinned = slot;
    view.access = slot->access;
    view.slot_tree = &slot->tree;
    view.node = slot->node;
    view.hive = slot->hive;
    view.below = slot->below;
    view.has_below = slot->has_below;
    view.path = &slot->path;
    return true;
  }

  void unpin(OpenKey* slot) {
    std::uint64_t before = slot->state.fetch_sub(1, std::memory_order_acq_rel);
    if ((before & (OpenKey::kOpen | OpenKey::kPins)) == 1) release(slot);  // closed, the last
  }

  bool remove(HKEY key) {
    OpenKey* slot = slot_of(key);
    if (!slot) return false;
    const std::uint64_t generation = generation_of(key);
    std::uint64_t state = slot->state.load(std::memory_order_relaxed);
    do {
      if ((state >> 32) != generation || !(state & OpenKey::kOpen)) return false;
    } while (!slot->state.compare_exchange_weak(
        state, state & ~OpenKey::kOpen, std::memory_order_acq_rel, std::memory_order_relaxed));
    if ((state & OpenKey::kPins) == 0) release(slot);
    return true;
  }

 private:
  static constexpr size_t kMaxSlots = (size_t{1} << 20) - 1;
  static constexpr std::uint32_t kMaxGeneration = 2047;
  static constexpr size_t kChunkSlots = 64;
  static constexpr size_t kChunks = (kMaxSlots + kChunkSlots - 1) / kChunkSlots;
  static constexpr std::uint64_t kIndexBits = 0xFFFFFFFFu;

  static std::uint64_t generation_of(HKEY key) { return reinterpret_cast<ULONG_PTR>(key) >> 20; }

  // The slot a handle names, or null when it names none that was ever handed out.
  OpenKey* slot_of(HKEY key) const {
    auto value = reinterpret_cast<ULONG_PTR>(key);
    size_t index = value & kMaxSlots;
    std::uint64_t generation = value >> 20;
    if (index == 0 || generation == 0 || generation > kMaxGeneration) return nullptr;
    return at(index - 1);
  }

  OpenKey* at(size_t index) const {
    OpenKey* chunk = chunks_[index / kChunkSlots].load(std::memory_order_acquire);
    return chunk ? &chunk[index % kChunkSlots] : nullptr;
  }

  OpenKey* pin(HKEY key) {
    OpenKey* slot = slot_of(key);
    if (!slot) return nullptr;
    const std::uint64_t generation = generation_of(key);
    std::uint64_t state = slot->state.load(std::memory_order_relaxed);
    do {
      if ((state >> 32) != generation || !(state & OpenKey::kOpen)) return nullptr;
    } while (!slot->state.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                                std::memory_order_relaxed));
    return slot;
  }

  // Called once the slot is closed and unpinned: no one else reads or writes its fields now.
  void release(OpenKey* slot) {
    slot->tree.reset();
    slot->node = nullptr;
    std::uint64_t head = free_head_.load(std::memory_order_relaxed);
    std::uint64_t next;
    do {
      slot->next_free.store(static_cast<std::uint32_t>(head & kIndexBits),
                            std::memory_order_relaxed);
      next = (((head >> 32) + 1) << 32) | (slot->index + 1);
    } while (!free_head_.compare_exchange_weak(head, next, std::memory_order_release,
                                               std::memory_order_relaxed));
  }

  OpenKey* pop_free() {
    std::uint64_t head = free_head_.load(std::memory_order_acquire);
    while (head & kIndexBits) {
      OpenKey* slot = at((head & kIndexBits) - 1);
      std::uint64_t next =
          (((head >> 32) + 1) << 32) | slot->next_free.load(std::memory_order_relaxed);
      if (free_head_.compare_exchange_weak(head, next, std::memory_order_acquire,
                                           std::memory_order_acquire)) {
        return slot;
      }
    }
    return nullptr;
  }

  // A slot never used before, in a new chunk when the last one is full.
  OpenKey* new_slot() {
    std::uint32_t index = used_.load(std::memory_order_relaxed);
    do {
      if (index >= kMaxSlots) return nullptr;
    } while (!used_.compare_exchange_weak(index, index + 1, std::memory_order_relaxed));
    std::atomic<OpenKey*>& chunk = chunks_[index / kChunkSlots];
    if (!chunk.load(std::memory_order_acquire)) {
      std::lock_guard lock(grow_mutex_);
      if (!chunk.load(std::memory_order_relaxed)) {
        auto* slots = new (std::nothrow) OpenKey[kChunkSlots];
        if (!slots) return nullptr;
        for (size_t i = 0; i < kChunkSlots; ++i) {
          slots[i].index = static_cast<std::uint32_t>(index / kChunkSlots * kChunkSlots + i);
        }
        chunk.store(slots, std::memory_order_release);
      }
    }
    return at(index);
  }

  std::atomic<std::uint64_t> free_head_{0};  // count (high half), top slot's index + 1 (low)
  std::atomic<std::uint32_t> used_{0};       // slots handed out at least once
  std::mutex grow_mutex_;
  std::atomic<OpenKey*> chunks_[kChunks];
};

// Initialised as the program is loaded and never destroyed (handles outlive statics); the chunk
// directory's pages stay untouched zeros until a chunk is added.
constinit HandleTable g_handles;
static_assert(std::is_trivially_destructible_v<HandleTable>);

HandleTable& handles() {
  return g_handles;
}

KeyView::~KeyView() {
  if (pinned) handles().unpin(pinned);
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
