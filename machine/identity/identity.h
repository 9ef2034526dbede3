// Parsers behind the live machine's identity facts.
#pragma once

#include <string>
#include <string_view>

#include "machine/identity/system_facts.h"

namespace probix {

// The computer name is the host name up to its first dot.
std::string_view short_host_name(std::string_view host_name);

// Kernel release "6.1.0-18-amd64" as major 6, minor 1, build (the patch level) 0. Missing parts
// read 0. Fills the major, minor and build numbers.
void parse_kernel_release(std::string_view release, OsVersion& version);

}  // namespace probix
