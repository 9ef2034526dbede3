// The registry's open keys: what an operation needs of a key (KeyView), and the table of handles
// that RegOpenKeyExA and RegCreateKeyExA hand out and RegCloseKey takes back. Looking a handle up
// takes no lock, since every key operation does it. Used by registry.cpp alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "machine/registry_tree.h"
#include "registry/hive.h"
#include "windows.h"

namespace probix::registry {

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

  // A slot that the free list or the slot count names: its chunk exists.
  OpenKey* allocated_at(size_t index) const {
    return &chunks_[index / kChunkSlots].load(std::memory_order_acquire)[index % kChunkSlots];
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
      OpenKey* slot = allocated_at((head & kIndexBits) - 1);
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
    return allocated_at(index);
  }

  std::atomic<std::uint64_t> free_head_{0};  // count (high half), top slot's index + 1 (low)
  std::atomic<std::uint32_t> used_{0};       // slots handed out at least once
  std::mutex grow_mutex_;
  std::atomic<OpenKey*> chunks_[kChunks];
};

// Initialised as the program is loaded and never destroyed (handles outlive statics); the chunk
// directory's pages stay untouched zeros until a chunk is added.
inline constinit HandleTable g_handles;
static_assert(std::is_trivially_destructible_v<HandleTable>);

inline HandleTable& handles() {
  return g_handles;
}

inline KeyView::~KeyView() {
  if (pinned) handles().unpin(pinned);
}

}  // namespace probix::registry
