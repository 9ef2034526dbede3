/*
 * Fills a simulated machine's memory figures from its machine file's memory section, one key per
 * MemoryFigures field.
 */
#include "machine/memory/simulated_memory.h"

namespace probix {

void SimulatedMemory::load(const JsonField& field) {
  // The file's short keys, such as avail_phys, differ from the field names they fill below.
  field.allow_only({"load", "total_phys", "avail_phys", "total_page_file", "avail_page_file",
                    "total_virtual", "avail_virtual"});
  figures.load_percent = field.u32("load");
  figures.total_physical = field.u64("total_phys");
  figures.available_physical = field.u64("avail_phys");
  figures.total_page_file = field.u64("total_page_file");
  figures.available_page_file = field.u64("avail_page_file");
  figures.total_virtual = field.u64("total_virtual");
  figures.available_virtual = field.u64("avail_virtual");
}

}  // namespace probix
