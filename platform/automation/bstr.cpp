// BSTR: a 4-byte byte count, then the UTF-16 text, then a NUL character. The pointer handed out
// points at the text. A text of an odd byte count gets a zero byte to complete its last character
// and still a whole NUL character after that.
#include <cstdlib>
#include <cstring>

#include "oleauto.h"

namespace {

constexpr size_t kPrefix = sizeof(DWORD);
constexpr UINT kMaxChars = 0x3FFFFFF0;  // keeps the byte count within its 32-bit prefix

BSTR allocate(size_t byte_length) {
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + byte_length + 3));
  if (!block) return nullptr;
  DWORD prefix = static_cast<DWORD>(byte_length);
  std::memcpy(block, &prefix, kPrefix);
  std::memset(block + kPrefix + byte_length, 0, 3);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

DWORD byte_length(BSTR text) {
  DWORD prefix;
  std::memcpy(&prefix, reinterpret_cast<const unsigned char*>(text) - kPrefix, kPrefix);
  return prefix;
}

}  // namespace

extern "C" {

BSTR WINAPI SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  UINT length = 0;
  while (psz[length]) ++length;
  return SysAllocStringLen(psz, length);
}

BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  if (ui > kMaxChars) return nullptr;
  BSTR result = allocate(size_t{ui} * sizeof(OLECHAR));
  if (!result) return nullptr;
  if (strIn) {
    std::memcpy(result, strIn, size_t{ui} * sizeof(OLECHAR));
  } else {
    std::memset(result, 0, size_t{ui} * sizeof(OLECHAR));
  }
  return result;
}

BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len) {
  if (len > kMaxChars * 2) return nullptr;
  BSTR result = allocate(len);
  if (!result) return nullptr;
  if (psz) {
    std::memcpy(result, psz, len);
  } else {
    std::memset(result, 0, len);
  }
  return result;
}

void WINAPI SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(reinterpret_cast<unsigned char*>(bstrString) - kPrefix);
}

UINT WINAPI SysStringLen(BSTR pbstr) {
  return pbstr ? byte_length(pbstr) / sizeof(OLECHAR) : 0;
}

UINT WINAPI SysStringByteLen(BSTR bstr) {
  return bstr ? byte_length(bstr) : 0;
}

}  // extern "C"
