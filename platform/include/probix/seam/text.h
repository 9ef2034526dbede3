// Conversion between the 8-bit text of the "A" functions, in the ANSI code page, and automation
// text (UTF-16). The ANSI code page is UTF-8 on Linux, where bytes that are not valid UTF-8, and
// unpaired surrogates, become U+FFFD; on Windows it is the system's, converted by
// MultiByteToWideChar and WideCharToMultiByte.
#pragma once

#include <string>
#include <string_view>

#include "oleauto.h"

namespace probix {

// Automation text as a string of OLECHAR (UTF-16 code units on every platform).
using OleString = std::basic_string<OLECHAR>;
using OleStringView = std::basic_string_view<OLECHAR>;

// ANSI text as UTF-16, and back.
PROBIX_API OleString ansi_to_utf16(std::string_view text);
PROBIX_API std::string utf16_to_ansi(OleStringView text);

// A new BSTR holding `text` converted, in one allocation; null when memory runs out.
PROBIX_API BSTR bstr_from_utf8(std::string_view text);
// The text of a BSTR (which may be null: the empty text), converted to UTF-8.
PROBIX_API std::string utf8_from_bstr(BSTR text);

}  // namespace probix
