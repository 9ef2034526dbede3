// The resource tables modules register (seam/resources.cpp), as the Win32 resource functions
// (system/resource_loading.cpp) look them up.
#pragma once

#include "probix/seam/resources.h"

namespace probix {

// The record of `type` and `id` in the table of `module` (its instance or dlopen handle),
// preferring US English when a resource exists in several languages; null with the Win32 error
// set when there is none.
const ResourceRecord* find_resource(HINSTANCE module, WORD type, WORD id);

}  // namespace probix
