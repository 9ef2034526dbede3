// ASCII text helpers: letter case for names that compare ignoring it (automation members,
// type-library names, registry keys, coercion keywords), over 8-bit text and automation text
// alike; white space around a text; hexadecimal digits and numbers, read and written. Header-only:
// the control framework uses it on Windows too, where the platform library is not linked.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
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

// Space and tab: what pads the words of a line, such as HTTP's optional white space around a
// header's list items, or the items of a list typed into an environment variable.
inline constexpr std::string_view kBlanks = " \t";

// Blanks and line ends: what surrounds the text of a file read whole, such as a sysfs attribute
// ("0x8086\n") or a line that may end in a carriage return.
inline constexpr std::string_view kWhiteSpace = " \t\r\n";

// The text without the characters of `space` before and after it.
constexpr std::string_view trimmed(std::string_view text, std::string_view space = kWhiteSpace) {
  std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The value of a hexadecimal digit of either case; -1 for any other code unit.
template <typename Char>
constexpr int hex_digit_value(Char c) {
  if (c >= Char('0') && c <= Char('9')) return static_cast<int>(c - Char('0'));
  if (c >= Char('a') && c <= Char('f')) return static_cast<int>(c - Char('a')) + 10;
  if (c >= Char('A') && c <= Char('F')) return static_cast<int>(c - Char('A')) + 10;
  return -1;
}

// The upper-case hexadecimal digit of the low four bits of `value`, as GUIDs and escapes are
// written.
constexpr char hex_digit(unsigned value) {
  return "0123456789ABCDEF"[value & 0xF];
}

// The lower-case digit, as sysfs, udev and the ID databases write them.
constexpr char lower_hex_digit(unsigned value) {
  return "0123456789abcdef"[value & 0xF];
}

// Writes the `digits` low hexadecimal digits of `value` at `out`, most significant first, in upper
// case, with no terminator; returns the end. `Char` is any code unit: 8-bit or automation text.
template <typename Char>
constexpr Char* write_hex(Char* out, unsigned long long value, int digits) {
  for (int d = digits - 1; d >= 0; --d) {
    *out++ = static_cast<Char>(hex_digit(static_cast<unsigned>(value >> (4 * d))));
  }
  return out;
}

// Whether parse_hex takes a "0x" or "0X" before the digits, as sysfs writes its ids.
enum class HexPrefix : unsigned char { kRefused, kAllowed };

// The number that a text of hexadecimal digits spells; nothing when the text is anything else:
// empty, signed, surrounded by space, followed by other characters, or more than `Unsigned`
// holds. A caller that reads a malformed value as 0 says so with value_or(0).
template <typename Unsigned = unsigned>
constexpr std::optional<Unsigned> parse_hex(std::string_view text,
                                            HexPrefix prefix = HexPrefix::kRefused) {
  static_assert(std::is_unsigned_v<Unsigned>);
  if (prefix == HexPrefix::kAllowed && text.size() >= 2 && text[0] == '0' &&
      (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  Unsigned value = 0;
  for (char c : text) {
    int digit = hex_digit_value(c);
    if (digit < 0 || value > (std::numeric_limits<Unsigned>::max() >> 4)) return std::nullopt;
    value = static_cast<Unsigned>(value << 4 | static_cast<Unsigned>(digit));
  }
  return value;
}

}  // namespace probix
