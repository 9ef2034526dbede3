// The registry text and number readers, and the Windows 95 dynamic statistics under
// HKEY_DYN_DATA\PerfStats that eight members report.
#include "qxprobix_ctrl.h"

namespace {

constexpr const char* kStartStat = "PerfStats\\StartStat";
constexpr const char* kStatData = "PerfStats\\StatData";

}  // namespace

// The buffer holds the value's bytes as stored; a text of all 256 bytes without its own NUL still
// ends at the buffer's last byte, which no read writes.
BOOL CQXProbixCtrl::ReadRegistryText(HKEY root, LPCSTR path, LPCSTR value_name) {
  HKEY key;
  if (RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    m_scratch[0] = '\0';
    return FALSE;
  }
  DWORD size = qxprobix::kScratchSize;
  LONG result = RegQueryValueExA(key, value_name, nullptr, nullptr,
                                 reinterpret_cast<LPBYTE>(m_scratch), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) {
    m_scratch[0] = '\0';
    return FALSE;
  }
  return TRUE;
}

// Up to 4 bytes, little-endian; bytes the value does not supply are 0. A failed query writes
// nothing, so its outcome needs no test.
DWORD CQXProbixCtrl::ReadRegistryNumber(HKEY root, LPCSTR path, LPCSTR value_name) {
  BYTE bytes[4] = {0, 0, 0, 0};
  HKEY key;
  if (RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
  DWORD size = sizeof bytes;
  RegQueryValueExA(key, value_name, nullptr, nullptr, bytes, &size);
  RegCloseKey(key);
  return static_cast<DWORD>(bytes[0]) | (static_cast<DWORD>(bytes[1]) << 8) |
         (static_cast<DWORD>(bytes[2]) << 16) | (static_cast<DWORD>(bytes[3]) << 24);
}

// Every read asks for the counter to be started, also one started before; none is ever stopped.
// The start request's outcome does not matter: the current data is read either way.
DWORD CQXProbixCtrl::ReadStatistic(LPCSTR counter) {
  ReadRegistryText(HKEY_DYN_DATA, kStartStat, counter);
  return ReadRegistryNumber(HKEY_DYN_DATA, kStatData, counter);
}

LONG CQXProbixCtrl::GetProcessorUsage() {
  return static_cast<LONG>(ReadStatistic("KERNEL\\CPUUsage"));
}

LONG CQXProbixCtrl::GetThreads() {
  return static_cast<LONG>(ReadStatistic("KERNEL\\Threads"));
}

LONG CQXProbixCtrl::GetVirtualMachines() {
  return static_cast<LONG>(ReadStatistic("KERNEL\\VMs"));
}

LONG CQXProbixCtrl::GetDiskCacheSize() {
  return static_cast<LONG>(ScaleUnits(ReadStatistic("VMM\\cpgDiskcache")));
}

LONG CQXProbixCtrl::GetLockedMemory() {
  return static_cast<LONG>(ScaleUnits(ReadStatistic("VMM\\cpgLocked")));
}

LONG CQXProbixCtrl::GetSwapUsed() {
  return static_cast<LONG>(ScaleUnits(ReadStatistic("VMM\\cpgSwapfileInUse")));
}

LONG CQXProbixCtrl::GetSwapSize() {
  return static_cast<LONG>(ScaleUnits(ReadStatistic("VMM\\cpgSwapfile")));
}

LONG CQXProbixCtrl::GetSwapMemory() {
  return static_cast<LONG>(ScaleUnits(ReadStatistic("VMM\\cpgSwap")));
}
