// The Windows side of the seam's text conversion: the framework's 8-bit text comes from the "A"
// functions, which speak the ANSI code page.
#include "probix/seam/text.h"

namespace probix {

// The first call, made with no buffer, returns the number of UTF-16 units needed. The second call
// fills a string of exactly that length, with no terminator inside it.
OleString ansi_to_utf16(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  OleString result(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, result.data(), wide);
  return result;
}

std::string utf16_to_ansi(OleStringView text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int bytes =
      WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), length, result.data(), bytes, nullptr, nullptr);
  return result;
}

// SysAllocStringLen with no source allocates that many characters plus a terminator. Empty text
// gives a zero-length BSTR, not null.
BSTR bstr_from_utf8(std::string_view text) {
  const int length = static_cast<int>(text.size());
  const int wide =
      text.empty() ? 0 : MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(wide));
  if (result && wide > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), length, result, wide);
  return result;
}

// A null BSTR reads as empty text. SysStringLen keeps any embedded zero characters.
std::string utf8_from_bstr(BSTR text) {
  return text ? utf16_to_ansi(OleStringView(text, SysStringLen(text))) : std::string();
}

}  // namespace probix
