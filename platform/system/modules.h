// The loader's own words for the last LoadLibraryA of this thread that failed.
#pragma once

#include <string>

namespace probix {

std::string last_load_error();

}  // namespace probix
