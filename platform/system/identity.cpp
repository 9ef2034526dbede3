// GetComputerNameA, SetComputerNameA, GetUserNameA, GetVersionExA, GetSystemInfo.
#include <cstring>
#include <string>

#include "machine/machine.h"

namespace {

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
  if (!probix::current_machine().os_version(*lpVersionInformation)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return TRUE;
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  if (lpSystemInfo) probix::current_machine().system_info(*lpSystemInfo);
}

}  // extern "C"
