// What a machine tells of its memory.
#pragma once

#include <cstdint>

namespace probix {

// Byte counts, 64 bits wide so that any machine's memory is exact. A machine that cannot tell
// gives all zeros.
struct MemoryFigures {
  std::uint32_t load_percent = 0;  // the used share of physical memory, 0 to 100
  std::uint64_t total_physical = 0;
  std::uint64_t available_physical = 0;
  std::uint64_t total_page_file = 0;  // physical memory and swap
  std::uint64_t available_page_file = 0;
  std::uint64_t total_virtual = 0;  // the user address space
  std::uint64_t available_virtual = 0;
};

}  // namespace probix
