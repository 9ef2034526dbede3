#include "system/machine_failure.h"

namespace probix {

// A volume that stopped answering is ERROR_SEM_TIMEOUT, as Windows answers for a share whose
// server is gone.
DWORD windows_error(Failure failure) {
  switch (failure) {
    case Failure::kNotReady:
      return ERROR_NOT_READY;
    case Failure::kTimedOut:
      return ERROR_SEM_TIMEOUT;
    case Failure::kNoProcess:
      return ERROR_NO_PROC_SLOTS;
  }
  return ERROR_NOT_READY;
}

}  // namespace probix
