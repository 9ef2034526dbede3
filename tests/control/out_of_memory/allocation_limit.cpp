// The replaced operator new and delete live in a source of their own, away from their callers.
#include "allocation_limit.h"

#include <cstdlib>
#include <new>

namespace {

// Allocations by operator new that may still succeed on this thread; -1: any number.
thread_local long g_allocations_left = -1;

}  // namespace

namespace probix::testing {

AllocationLimit::AllocationLimit(long allowed) {
  g_allocations_left = allowed;
}
AllocationLimit::~AllocationLimit() {
  g_allocations_left = -1;
}

}  // namespace probix::testing

void* operator new(std::size_t size) {
  if (g_allocations_left == 0) throw std::bad_alloc();
  if (g_allocations_left > 0) --g_allocations_left;
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
