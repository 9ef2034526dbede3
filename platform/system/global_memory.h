// What the global-memory operations hold, for tests that check every block is given back.
#pragma once

#include <cstddef>

#include "windows.h"

namespace probix {

// The number of blocks GlobalAlloc handed out that GlobalFree has not yet freed.
PROBIX_API size_t global_memory_block_count();

}  // namespace probix
