// The Win32 contract of a caller's name buffer, as RegEnumKeyExA and RegEnumValueA fill it, for
// the names of the file's keys and values (hive_queries.cpp) and of the machine's trees
// (registry.cpp) alike.
#pragma once

#include <cstring>
#include <string_view>

#include "windows.h"

namespace probix::registry {

// Copies `text` and a NUL into `out`, whose size *out_size counts the NUL, and sets *out_size to
// the length without it. A buffer too small for both gives ERROR_MORE_DATA and changes neither
// the buffer nor *out_size.
inline LONG copy_name(std::string_view text, LPSTR out, LPDWORD out_size) {
  if (text.size() + 1 > *out_size) return ERROR_MORE_DATA;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  *out_size = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

}  // namespace probix::registry
