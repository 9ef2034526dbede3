// The Linux side of the seam's text conversion: the ANSI code page is UTF-8 here.
#include "probix/seam/text.h"

#include "probix/ole_text.h"

namespace probix {

OleString ansi_to_utf16(std::string_view text) {
  return ole_text(text);
}

std::string utf16_to_ansi(OleStringView text) {
  std::string out;
  out.reserve(text.size());
  assign_utf8(out, text.data(), text.size());
  return out;
}

BSTR bstr_from_utf8(std::string_view text) {
  return bstr_of(text);
}

std::string utf8_from_bstr(BSTR text) {
  return utf8_of(text);
}

}  // namespace probix
