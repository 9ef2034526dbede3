// Conversion between the platform's 8-bit code page (UTF-8) and automation text (UTF-16).
// Bytes that are not valid UTF-8, and unpaired surrogates, become U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "oleauto.h"

namespace probix {

// Automation text as a string of OLECHAR (UTF-16 code units on every platform).
using OleString = std::basic_string<OLECHAR>;
using OleStringView = std::basic_string_view<OLECHAR>;

PROBIX_API OleString utf8_to_utf16(std::string_view text);
PROBIX_API std::string utf16_to_utf8(OleStringView text);

// A new BSTR holding `text` converted, in one allocation; null when memory runs out.
PROBIX_API BSTR bstr_from_utf8(std::string_view text);
// The text of a BSTR (which may be null: the empty text), converted to UTF-8.
PROBIX_API std::string utf8_from_bstr(BSTR text);

}  // namespace probix
