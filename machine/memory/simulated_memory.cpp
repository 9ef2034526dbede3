#include "machine/memory/simulated_memory.h"

namespace probix {

void SimulatedMemory::load(const JsonField& field) {
  field.allow_only({"load", "total_phys", "avail_phys", "total_page_file", "avail_page_file",
                    "total_virtual", "avail_virtual"});
  status.dwMemoryLoad = field.u32("load");
  status.dwTotalPhys = field.u64("total_phys");
  status.dwAvailPhys = field.u64("avail_phys");
  status.dwTotalPageFile = field.u64("total_page_file");
  status.dwAvailPageFile = field.u64("avail_page_file");
  status.dwTotalVirtual = field.u64("total_virtual");
  status.dwAvailVirtual = field.u64("avail_virtual");
}

}  // namespace probix
