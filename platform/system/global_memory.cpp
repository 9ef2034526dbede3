// GlobalAlloc, GlobalLock, GlobalUnlock, GlobalFree.
//
// A fixed block's handle is its address, as on Windows; a moveable block's handle is a separate
// record that GlobalLock turns into the address. Blocks never actually move here. Every handle
// handed out is remembered, so that a stale or foreign handle is refused with
// ERROR_INVALID_HANDLE instead of being freed twice. The simulated machine can make an
// allocation or a lock fail.
#include "system/global_memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "machine/fault_injection.h"

namespace {

struct Block {
  void* data = nullptr;
  bool moveable = false;
  unsigned locks = 0;
};

struct Blocks {
  std::mutex mutex;
  std::unordered_map<HGLOBAL, Block> by_handle;
};

Blocks& blocks() {
  static Blocks* all = new Blocks;  // outlives every static object that may still free a block
  return *all;
}

// True when the machine's switches make `operation` fail; the live machine has none.
bool injected_failure(std::string_view operation) {
  const probix::FaultInjection* faults = probix::machine_faults();
  return faults && faults->fails(operation);
}

}  // namespace

namespace probix {

size_t global_memory_block_count() {
  std::lock_guard lock(blocks().mutex);
  return blocks().by_handle.size();
}

}  // namespace probix

extern "C" {

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  if (injected_failure("GlobalAlloc")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A block of 0 bytes is a valid block, as on Windows.
  void* data = (uFlags & GMEM_ZEROINIT) ? std::calloc(dwBytes ? dwBytes : 1, 1)
                                        : std::malloc(dwBytes ? dwBytes : 1);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Block block{data, (uFlags & GMEM_MOVEABLE) != 0, 0};
  HGLOBAL handle = data;
  if (block.moveable) {
    handle = new (std::nothrow) char;
    if (!handle) {
      std::free(data);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  std::lock_guard lock(blocks().mutex);
  try {
    blocks().by_handle.emplace(handle, block);
  } catch (const std::bad_alloc&) {
    if (block.moveable) delete static_cast<char*>(handle);
    std::free(data);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return handle;
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
  std::lock_guard lock(blocks().mutex);
  auto it = blocks().by_handle.find(hMem);
  if (it == blocks().by_handle.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (injected_failure("GlobalLock")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (it->second.moveable) ++it->second.locks;
  return it->second.data;
}

// TRUE while the block stays locked; FALSE with ERROR_SUCCESS once it is unlocked.
BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
  std::lock_guard lock(blocks().mutex);
  auto it = blocks().by_handle.find(hMem);
  if (it == blocks().by_handle.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Block& block = it->second;
  if (block.locks > 0) --block.locks;
  SetLastError(ERROR_SUCCESS);
  return block.locks > 0 ? TRUE : FALSE;
}

// NULL on success; the handle itself when it is not a block of ours.
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
  Block block;
  {
    std::lock_guard lock(blocks().mutex);
    auto it = blocks().by_handle.find(hMem);
    if (it == blocks().by_handle.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return hMem;
    }
    block = it->second;
    blocks().by_handle.erase(it);
  }
  std::free(block.data);
  if (block.moveable) delete static_cast<char*>(hMem);
  return nullptr;
}

}  // extern "C"
