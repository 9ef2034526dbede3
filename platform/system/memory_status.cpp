// GlobalMemoryStatus.
#include "machine/machine.h"

extern "C" {

// Like Windows, the call sets dwLength itself and has no failure result: a machine that cannot
// tell leaves the counts at zero.
void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer) {
  if (!lpBuffer) return;
  *lpBuffer = MEMORYSTATUS{};
  lpBuffer->dwLength = sizeof(MEMORYSTATUS);
  probix::current_machine().memory_status(*lpBuffer);
  lpBuffer->dwLength = sizeof(MEMORYSTATUS);
}

}  // extern "C"
