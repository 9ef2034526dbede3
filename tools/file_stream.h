// A saved state read from a file into a stream in memory (probix/seam/stream.h), the one IStream
// both the control's containers and the tools use.
#pragma once

#include <cstddef>
#include <string>

#include "objidl.h"

namespace probix::tools {

// Reads `path` into a new stream positioned at its start; the caller holds the one reference. A
// folder, or a regular file of more than `limit` bytes, is refused; from anything else (a pipe, a
// device) the stream holds at most `limit` bytes. Null with `reason` set when the file cannot be
// used or read.
IStream* open_file_stream(const std::string& path, size_t limit, std::string& reason);

}  // namespace probix::tools
