// UTF-8 text as automation text (UTF-16) and as BSTRs, and back: what the automation client and
// the platform's own conversion share. Bytes that are not valid UTF-8, and unpaired surrogates,
// become U+FFFD. Header-only and written against the OLE automation names alone, so that it
// compiles against our platform's headers and against mingw-w64's alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "oleauto.h"
#include "probix/utf.h"

namespace probix {

static_assert(sizeof(OLECHAR) == 2, "automation text is UTF-16");

// UTF-8 as automation text.
inline std::basic_string<OLECHAR> ole_text(std::string_view utf8) {
  std::basic_string<OLECHAR> out;
  out.reserve(utf8.size());
  utf::for_each_utf16(utf8, [&](char16_t c) { out.push_back(static_cast<OLECHAR>(c)); });
  return out;
}

// Automation text as UTF-8, into `out` (whose buffer is kept).
inline void assign_utf8(std::string& out, const OLECHAR* text, std::size_t length) {
  out.clear();
  utf::append_utf16_as_utf8(out, text, length);
}

// A BSTR's text (a null BSTR is the empty text) as UTF-8.
inline std::string utf8_of(BSTR text) {
  std::string out;
  if (text) assign_utf8(out, text, SysStringLen(text));
  return out;
}

// A new BSTR holding `utf8` converted, in one allocation; null when memory runs out.
inline BSTR bstr_of(std::string_view utf8) {
  UINT units = 0;
  utf::for_each_utf16(utf8, [&](char16_t) { ++units; });
  BSTR result = SysAllocStringLen(nullptr, units);
  if (!result) return nullptr;
  UINT k = 0;
  utf::for_each_utf16(utf8, [&](char16_t c) { result[k++] = static_cast<OLECHAR>(c); });
  return result;
}

}  // namespace probix
