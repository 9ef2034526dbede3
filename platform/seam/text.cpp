#include "probix/seam/text.h"
#include "probix/utf.h"

namespace probix {

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  utf::for_each_utf16(text, [&](char16_t c) { out.push_back(c); });
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  utf::append_utf16_as_utf8(out, text.data(), text.size());
  return out;
}

BSTR bstr_from_utf8(std::string_view text) {
  size_t units = 0;
  utf::for_each_utf16(text, [&](char16_t) { ++units; });
  BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (!result) return nullptr;
  size_t k = 0;
  utf::for_each_utf16(text, [&](char16_t c) { result[k++] = c; });
  return result;
}

std::string utf8_from_bstr(BSTR text) {
  return text ? utf16_to_utf8(std::u16string_view(text, SysStringLen(text))) : std::string();
}

}  // namespace probix
