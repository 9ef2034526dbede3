// Parsers behind the live machine's memory facts and performance statistics.
#pragma once

#include <cstdint>
#include <string_view>

#include "windows.h"

namespace probix {

// The fields of /proc/meminfo that the platform reports, in bytes (the file gives kB, which
// proc(5) defines as 1024 bytes). A field the file lacks stays 0 and its flag false.
struct MemInfo {
  std::uint64_t mem_total = 0;
  std::uint64_t mem_free = 0;
  std::uint64_t mem_available = 0;
  std::uint64_t buffers = 0;
  std::uint64_t cached = 0;
  std::uint64_t swap_total = 0;
  std::uint64_t swap_free = 0;
  std::uint64_t mlocked = 0;
  std::uint64_t anon_pages = 0;
  bool has_mem_total = false;
  bool has_mem_available = false;
};

MemInfo parse_meminfo(std::string_view text);

// Memory that can be given to a new program without swapping. Kernels before 3.14 have no
// MemAvailable: there it is MemFree + Buffers + Cached, the figure `free` showed on its
// "-/+ buffers/cache" line, never more than MemTotal.
std::uint64_t available_memory(const MemInfo& info);

// GlobalMemoryStatus from /proc/meminfo: total = MemTotal, available = available_memory(),
// page file total = MemTotal + SwapTotal, page file available = available + SwapFree, load = the
// used share of MemTotal in whole percent, rounded. The address-space counts stay 0: no Linux
// figure matches Win32's 2 GiB user space. A file without MemTotal gives all zeros.
void memory_status_from(const MemInfo& info, MEMORYSTATUS& status);

}  // namespace probix
