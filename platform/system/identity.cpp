// GetComputerNameA, SetComputerNameA, GetUserNameA, GetVersionExA, GetSystemInfo.
#include <cstring>
#include <optional>
#include <string>

#include "machine/machine.h"

namespace {

static_assert(static_cast<DWORD>(probix::OsPlatform::kLinux) == VER_PLATFORM_PROBIX_LINUX);
static_assert(static_cast<DWORD>(probix::OsPlatform::kNt) == VER_PLATFORM_WIN32_NT);
static_assert(static_cast<WORD>(probix::ProcessorArchitecture::kAmd64) ==
              PROCESSOR_ARCHITECTURE_AMD64);
static_assert(static_cast<WORD>(probix::ProcessorArchitecture::kArm64) ==
              PROCESSOR_ARCHITECTURE_ARM64);
static_assert(static_cast<WORD>(probix::ProcessorArchitecture::kUnknown) ==
              PROCESSOR_ARCHITECTURE_UNKNOWN);
static_assert(static_cast<DWORD>(probix::ProcessorType::kPentium) == PROCESSOR_INTEL_PENTIUM);
static_assert(static_cast<DWORD>(probix::ProcessorType::kArm) == PROCESSOR_ARM);

// Copies `text` with its NUL into a caller's buffer of `*size` bytes. On success *size becomes the
// length without the NUL (or with it, for `count_nul`); too small a buffer gets the size needed.
BOOL copy_out(const std::string& text, LPSTR buffer, LPDWORD size, bool count_nul,
              DWORD overflow_error) {
  if (text.size() + 1 > *size) {
    *size = static_cast<DWORD>(text.size() + 1);
    SetLastError(overflow_error);
    return FALSE;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *size = static_cast<DWORD>(text.size() + (count_nul ? 1 : 0));
  return TRUE;
}

// Scratch text reused by every call on a thread, so that a name read does not allocate.
std::string& scratch_text() {
  thread_local std::string text;
  return text;
}

}  // namespace

extern "C" {

BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
  if (!lpBuffer || !nSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string& name = scratch_text();
  if (!probix::current_machine().computer_name(name)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return copy_out(name, lpBuffer, nSize, false, ERROR_BUFFER_OVERFLOW);
}

BOOL WINAPI GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer) {
  if (!lpBuffer || !pcbBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string& name = scratch_text();
  if (!probix::current_machine().user_name(name)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return copy_out(name, lpBuffer, pcbBuffer, true, ERROR_INSUFFICIENT_BUFFER);
}

// Host names are at most 63 bytes (a DNS label); anything longer is refused here.
BOOL WINAPI SetComputerNameA(LPCSTR lpComputerName) {
  if (!lpComputerName || !*lpComputerName || std::strlen(lpComputerName) > 63) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!probix::current_machine().set_computer_name(lpComputerName)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  if (!lpVersionInformation ||
      lpVersionInformation->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::optional<probix::OsVersion> version = probix::current_machine().os_version();
  if (!version) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  OSVERSIONINFOA& record = *lpVersionInformation;
  record.dwMajorVersion = version->major;
  record.dwMinorVersion = version->minor;
  record.dwBuildNumber = version->build;
  record.dwPlatformId = static_cast<DWORD>(version->platform);
  std::memcpy(record.szCSDVersion, version->service_pack.data(), sizeof record.szCSDVersion);
  return TRUE;
}

// The active-processor mask has a bit for each processor, all of them from 64 processors on.
void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  if (!lpSystemInfo) return;
  const probix::ProcessorFacts facts = probix::current_machine().processor_facts();
  SYSTEM_INFO& info = *lpSystemInfo;
  info = SYSTEM_INFO{};
  info.wProcessorArchitecture = static_cast<WORD>(facts.architecture);
  info.dwProcessorType = static_cast<DWORD>(facts.type);
  info.wProcessorLevel = facts.level;
  info.wProcessorRevision = facts.revision;
  info.dwNumberOfProcessors = facts.count;
  info.dwActiveProcessorMask =
      facts.count >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << facts.count) - 1;
  info.dwPageSize = facts.page_size;
  info.dwAllocationGranularity = facts.allocation_granularity;
  info.lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(facts.lowest_application_address);
  info.lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(facts.highest_application_address);
}

}  // extern "C"
