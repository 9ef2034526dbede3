// Conversion between the platform's 8-bit code page (UTF-8) and automation text (UTF-16).
// Bytes that are not valid UTF-8, and unpaired surrogates, become U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "oleauto.h"

namespace probix {

PROBIX_API std::u16string utf8_to_utf16(std::string_view text);
PROBIX_API std::string utf16_to_utf8(std::u16string_view text);

// A new BSTR holding `text` converted, in one allocation; null when memory runs out.
PROBIX_API BSTR bstr_from_utf8(std::string_view text);
// The text of a BSTR (which may be null: the empty text), converted to UTF-8.
PROBIX_API std::string utf8_from_bstr(BSTR text);

}  // namespace probix
