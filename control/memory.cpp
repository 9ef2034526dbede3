// Memory status: physical memory, paging-file capacity and memory load. Each member makes its own
// GlobalMemoryStatus call; the four capacities go through unit scaling, the load never does.
#include "qxprobix_ctrl.h"

namespace {

// dwLength carries the record's own size: it is wider here than 32-bit Windows's 32 bytes,
// since its counts are 64 bits.
MEMORYSTATUS read_memory_status() {
  MEMORYSTATUS status;
  status.dwLength = sizeof(MEMORYSTATUS);
  GlobalMemoryStatus(&status);
  return status;
}

}  // namespace

LONG CQXProbixCtrl::GetPhysicalMemory() {
  return static_cast<LONG>(ScaleUnits(read_memory_status().dwTotalPhys));
}

LONG CQXProbixCtrl::GetFreePhysicalMemory() {
  return static_cast<LONG>(ScaleUnits(read_memory_status().dwAvailPhys));
}

LONG CQXProbixCtrl::GetVirtualMemory() {
  return static_cast<LONG>(ScaleUnits(read_memory_status().dwTotalPageFile));
}

LONG CQXProbixCtrl::GetFreeVirtualMemory() {
  return static_cast<LONG>(ScaleUnits(read_memory_status().dwAvailPageFile));
}

LONG CQXProbixCtrl::GetMemoryLoad() {
  return static_cast<LONG>(read_memory_status().dwMemoryLoad);
}
