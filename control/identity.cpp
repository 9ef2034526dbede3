// Who and what the machine is: names, operating-system version, processor and page size.
#include "qxprobix_ctrl.h"

namespace {

const char* platform_text(DWORD platform_id) {
  switch (platform_id) {
    case VER_PLATFORM_WIN32s:
      return "Win32s";
    case VER_PLATFORM_WIN32_WINDOWS:
      return "Windows 95";
    case VER_PLATFORM_WIN32_NT:
      return "Windows NT";
#ifdef VER_PLATFORM_PROBIX_LINUX  // our platform's own id; Windows has none
    case VER_PLATFORM_PROBIX_LINUX:
      return "Linux";
#endif
    default:
      return "Unknown";
  }
}

const char* processor_text(DWORD processor_type) {
  switch (processor_type) {
    case PROCESSOR_INTEL_386:
      return "80386";
    case PROCESSOR_INTEL_486:
      return "80486";
    case PROCESSOR_INTEL_PENTIUM:
      return "Pentium";
    default:
      return "Unknown";
  }
}

// A version record with its size field set, as GetVersionExA requires on every call.
bool read_version(OSVERSIONINFOA& version) {
  version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  return GetVersionExA(&version) != FALSE;
}

}  // namespace

BSTR CQXProbixCtrl::GetComputerName() {
  CString strResult;
  DWORD size = qxprobix::kScratchSize;
  if (::GetComputerNameA(m_scratch, &size)) strResult = m_scratch;
  return strResult.AllocSysString();
}

// The outcome is not reported: the next get tells what the machine now calls itself.
void CQXProbixCtrl::SetComputerName(LPCTSTR lpszNewValue) {
  ::SetComputerNameA(lpszNewValue);
}

BSTR CQXProbixCtrl::GetUserName() {
  CString strResult;
  DWORD size = qxprobix::kScratchSize;
  if (::GetUserNameA(m_scratch, &size)) strResult = m_scratch;
  return strResult.AllocSysString();
}

LONG CQXProbixCtrl::GetOSMajorVersion() {
  OSVERSIONINFOA version;
  return read_version(version) ? static_cast<LONG>(version.dwMajorVersion) : 0;
}

LONG CQXProbixCtrl::GetOSMinorVersion() {
  OSVERSIONINFOA version;
  return read_version(version) ? static_cast<LONG>(version.dwMinorVersion) : 0;
}

// Windows 95 keeps its major and minor version in the high word of the build number.
LONG CQXProbixCtrl::GetBuildNumber() {
  OSVERSIONINFOA version;
  return read_version(version) ? static_cast<LONG>(version.dwBuildNumber & 0xFFFF) : 0;
}

BSTR CQXProbixCtrl::GetPlatform() {
  CString strResult;
  OSVERSIONINFOA version;
  if (read_version(version)) strResult = platform_text(version.dwPlatformId);
  return strResult.AllocSysString();
}

BSTR CQXProbixCtrl::GetProcessorType() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return CString(processor_text(info.dwProcessorType)).AllocSysString();
}

LONG CQXProbixCtrl::GetPageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<LONG>(info.dwPageSize);
}
