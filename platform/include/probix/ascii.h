// ASCII letter case for names that compare ignoring it (automation members, type-library names,
// registry keys, coercion keywords), over 8-bit text and automation text alike. Header-only: the
// control framework uses it on Windows too, where the platform library is not linked.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

namespace probix {

// An ASCII letter upper-cased; every other code unit as it is.
template <typename Char>
constexpr Char ascii_upper(Char c) {
  return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

// An ASCII letter lower-cased; every other code unit as it is.
template <typename Char>
constexpr Char ascii_lower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// Whether two texts are the same but for the case of ASCII letters. Code units compare by value,
// so a byte of UTF-8 text never equals a letter beyond ASCII of automation text.
template <typename CharA, typename CharB>
constexpr bool equal_ignoring_ascii_case(std::basic_string_view<CharA> a,
                                         std::basic_string_view<CharB> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<char32_t>(static_cast<std::make_unsigned_t<CharA>>(a[i]));
    auto y = static_cast<char32_t>(static_cast<std::make_unsigned_t<CharB>>(b[i]));
    if (ascii_upper(x) != ascii_upper(y)) return false;
  }
  return true;
}

}  // namespace probix
