// GlobalMemoryStatus.
#include "machine/machine.h"

extern "C" {

// Like Windows, the call sets dwLength itself and has no failure result: a machine that cannot
// tell leaves the counts at zero. SIZE_T is 64 bits wide here, so every count is carried exactly.
void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer) {
  if (!lpBuffer) return;
  const probix::MemoryFigures figures = probix::current_machine().memory_figures();
  *lpBuffer = MEMORYSTATUS{};
  lpBuffer->dwLength = sizeof(MEMORYSTATUS);
  lpBuffer->dwMemoryLoad = figures.load_percent;
  lpBuffer->dwTotalPhys = figures.total_physical;
  lpBuffer->dwAvailPhys = figures.available_physical;
  lpBuffer->dwTotalPageFile = figures.total_page_file;
  lpBuffer->dwAvailPageFile = figures.available_page_file;
  lpBuffer->dwTotalVirtual = figures.total_virtual;
  lpBuffer->dwAvailVirtual = figures.available_virtual;
}

}  // extern "C"
