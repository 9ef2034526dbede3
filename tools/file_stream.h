// A read-only stream over a file that reads only what its reader asks for.
#pragma once

#include <cstddef>
#include <string>

#include "objidl.h"

namespace probix::tools {

// Opens `path` for reading as a stream positioned at its start; the caller holds the one
// reference. A folder, or a regular file of more than `limit` bytes, is refused; from anything
// else (a pipe, a device) the stream ends after `limit` bytes. Null with `reason` set when the
// file cannot be used.
IStream* open_file_stream(const std::string& path, size_t limit, std::string& reason);

}  // namespace probix::tools
