// The Windows error a Win32 operation reports for a machine read that failed.
#pragma once

#include "machine/outcome.h"
#include "windows.h"

namespace probix {

DWORD windows_error(Failure failure);

}  // namespace probix
