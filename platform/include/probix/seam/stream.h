// A stream in memory, for containers that keep an object's saved state (and for tests).
#pragma once

#include <cstddef>
#include <vector>

#include "objidl.h"

namespace probix {

// A new readable, writable and seekable stream holding a copy of `size` bytes at `data`,
// positioned at its start; it grows as it is written past its end. The caller holds the one
// reference. Null when memory runs out.
PROBIX_API IStream* create_memory_stream(const void* data = nullptr, size_t size = 0);

// Every byte of any stream, from its start; the position is left at its end. Empty when the
// stream cannot be read.
PROBIX_API std::vector<BYTE> stream_bytes(IStream* stream);

}  // namespace probix
